// The card emulator's outside library, loaded with dlopen: a shared object that exports the four
// C entry points dll_arranca(), dll_entrada(group), dll_salida(output, value) and
// dll_display(digit, code). The runtime looks for it as libkivodll.so beside the program; without
// it a card-emulator record is listed and drives nothing.
//
// Owned by the card layer's part; called with the device lock held, from the main thread and the
// 10 ms tick thread (never from two at once).
#pragma once

#include <memory>
#include <string>

#include "devices/device_driver.h"

namespace kivo::devices {

class CardEmulatorLibrary : public CardEmulator {
public:
    // The library at path, or nullptr with error set (the file is missing or lacks an entry).
    static std::unique_ptr<CardEmulatorLibrary> open(const std::string& path, std::string& error);
    ~CardEmulatorLibrary() override;
    CardEmulatorLibrary(const CardEmulatorLibrary&) = delete;
    CardEmulatorLibrary& operator=(const CardEmulatorLibrary&) = delete;

    void start() override { arranca_(); }
    int input(int group) override { return entrada_(group); }
    void output(int output, int value) override { salida_(output, value); }
    void display(int digit, int code) override { display_(digit, code); }

private:
    CardEmulatorLibrary() = default;
    void* handle_ = nullptr;
    void (*arranca_)() = nullptr;
    int (*entrada_)(int) = nullptr;
    void (*salida_)(int, int) = nullptr;
    void (*display_)(int, int) = nullptr;
};

}  // namespace kivo::devices
