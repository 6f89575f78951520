// Fuzzes the server's request decoding: the bytes a client sends, cut into chunks as a socket
// might deliver them, go through one connection's session against a shared offset space.
// Every reply must be a well-formed frame; nothing may crash or grow without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/sim/offset_space.h"
#include "net/sim/sim_protocol.h"
#include "net/sim/sim_session.h"

using namespace kivo::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static OffsetSpace space = [] {
        OffsetSpace s;
        s.setHandshake(kDefaultModuleVersion, 0xFADE0000);
        return s;
    }();
    if (size == 0) return 0;
    // The first byte chooses the chunk size, so split frames are explored too.
    const std::size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;

    SimSession session(space);
    std::vector<std::uint8_t> out;
    // Every reply is a complete frame that the client's decoder accepts.
    auto check = [&out] {
        std::size_t pos = 0;
        while (pos < out.size()) {
            FrameHeader h;
            if (decodeHeader({out.data() + pos, out.size() - pos}, h, kMaxReplyPayload) !=
                    ErrorCode::None ||
                out.size() - pos - kHeaderSize < h.payloadLength) {
                std::abort();
            }
            pos += kHeaderSize + h.payloadLength;
        }
        if (pos != out.size()) std::abort();
        out.clear();
    };
    bool open = true;
    for (std::size_t at = 0; at < size && open; at += chunk) {
        std::size_t n = size - at < chunk ? size - at : chunk;
        open = session.receive({data + at, n}, out);
        check();
        // Frames held back while replies waited are answered once the replies are gone.
        while (open && session.hasBufferedFrame()) {
            open = session.receive({}, out);
            check();
        }
    }

    // The payload decoder on its own, without framing.
    std::vector<RequestEntry> entries;
    decodeRequest({data, size}, entries);
    return 0;
}
