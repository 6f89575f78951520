#include "serial_link.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#include "board_frame.h"

#if defined(__AVR_ATmega2560__)
#define KIVO_USART_RX_vect USART0_RX_vect
#define KIVO_USART_UDRE_vect USART0_UDRE_vect
#else
#define KIVO_USART_RX_vect USART_RX_vect
#define KIVO_USART_UDRE_vect USART_UDRE_vect
#endif

namespace kivo_board {

namespace {

// Power-of-two rings indexed by free-running 8-bit counters. The receive ring holds the bytes
// that arrive while the main loop drives a display chain (a few milliseconds at 1 Mbaud).
const uint8_t kRxSize = 128;
const uint8_t kTxSize = 128;

volatile uint8_t rxBuffer[kRxSize];
volatile uint8_t rxHead = 0;  // written by the interrupt
volatile uint8_t rxTail = 0;  // written by the main loop
volatile uint8_t txBuffer[kTxSize];
volatile uint8_t txHead = 0;  // written by the main loop
volatile uint8_t txTail = 0;  // written by the interrupt

}  // namespace

void serialBegin() {
    // Double speed: 1 Mbaud is exact (UBRR 1) and 115200 is 2.1 % off, as every Arduino sketch.
    // The mode before the divider: a UART model that derives the bit time when the divider is
    // written (simavr) sees double speed and 8N1 then.
    UCSR0A = _BV(U2X0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8N1
    const uint16_t ubrr = static_cast<uint16_t>((F_CPU / 4 / KIVO_BAUD - 1) / 2);
    UBRR0H = static_cast<uint8_t>(ubrr >> 8);
    UBRR0L = static_cast<uint8_t>(ubrr);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

bool serialRead(uint8_t& byte) {
    const uint8_t tail = rxTail;
    if (tail == rxHead) return false;
    byte = rxBuffer[tail % kRxSize];
    rxTail = static_cast<uint8_t>(tail + 1);
    return true;
}

uint8_t serialSendRoom() {
    return static_cast<uint8_t>(kTxSize - (uint8_t)(txHead - txTail));
}

void sendFrame(uint8_t code, const uint8_t* payload, uint8_t size) {
    uint8_t frame[kMaxEncoded + 2];
    const uint8_t n = static_cast<uint8_t>(encodeFrame(code, payload, size, frame));
    while (serialSendRoom() < n) {
    }
    uint8_t head = txHead;
    for (uint8_t i = 0; i < n; ++i) {
        txBuffer[head % kTxSize] = frame[i];
        ++head;
    }
    txHead = head;
    // The interrupt clears UDRIE0 when the ring runs empty; should that clear fall inside this
    // read-modify-write, the bit stays set and the interrupt clears it again.
    UCSR0B |= _BV(UDRIE0);
}

}  // namespace kivo_board

using namespace kivo_board;

ISR(KIVO_USART_RX_vect) {
    const uint8_t byte = UDR0;
    const uint8_t head = rxHead;
    if (static_cast<uint8_t>(head - rxTail) == kRxSize) return;  // full: the byte is lost
    rxBuffer[head % kRxSize] = byte;
    rxHead = static_cast<uint8_t>(head + 1);
}

ISR(KIVO_USART_UDRE_vect) {
    const uint8_t tail = txTail;
    if (tail == txHead) {
        UCSR0B &= static_cast<uint8_t>(~_BV(UDRIE0));
        return;
    }
    UDR0 = txBuffer[tail % kTxSize];
    txTail = static_cast<uint8_t>(tail + 1);
}
