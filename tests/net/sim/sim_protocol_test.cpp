// The wire codec and the server's per-connection handling, without sockets.
#include <gtest/gtest.h>

#include <cstring>

#include "net/sim/offset_space.h"
#include "net/sim/sim_protocol.h"
#include "net/sim/sim_session.h"

using namespace kivo::sim;

namespace {

// Tests the protocol in layers, each resting on the one before. RequestBuilder packs reads and
// writes into a payload or a whole frame, and decodeHeader and decodeRequest take it apart again.
// OffsetSpace::execute runs one payload and returns a reply or error frame. SimSession gathers a
// byte stream, cuts frames out of it and appends the answers to the caller's buffer. Answers are
// mostly checked through splitFrame, which itself relies on decodeHeader.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> list) {
    std::vector<std::uint8_t> v;
    for (int b : list)
        v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

// A reply frame split into header and payload; fails the test when it is no frame.
struct Reply {
    FrameHeader header;
    std::vector<std::uint8_t> payload;
};
// Takes exactly one frame: the size must equal the header plus the announced payload, so a caller
// holding several replies has to cut them apart first. The checks are EXPECT because a gtest
// ASSERT cannot be used in a function that returns a value.
Reply splitFrame(const std::vector<std::uint8_t>& frame) {
    Reply r;
    EXPECT_EQ(decodeHeader(frame, r.header, kMaxReplyPayload), ErrorCode::None);
    EXPECT_EQ(frame.size(), kHeaderSize + r.header.payloadLength);
    r.payload.assign(frame.begin() + kHeaderSize, frame.end());
    return r;
}

TEST(SimProtocol, RequestRoundTripKeepsEveryEntryAndItsBytes) {
    RequestBuilder b;
    auto data = bytesOf({1, 2, 3, 4, 5});
    b.addRead(0x3304, 4);
    b.addWrite(0x0BC0, data);
    // The highest 8-byte read that fits: 0xFFF8 + 8 is 0x10000, the end of the offset space.
    b.addRead(0xFFF8, 8);
    // A write without data is legal and must come back as an entry of length 0.
    b.addWrite(0x330A, {});
    std::vector<std::uint8_t> frame = b.frame(77);

    FrameHeader h;
    ASSERT_EQ(decodeHeader(frame, h, kMaxRequestPayload), ErrorCode::None);
    EXPECT_EQ(h.type, FrameType::Request);
    EXPECT_EQ(h.sequence, 77u);
    ASSERT_EQ(h.payloadLength, frame.size() - kHeaderSize);

    std::vector<RequestEntry> entries;
    // decodeRequest expects the payload alone, so the header is skipped here.
    ASSERT_EQ(decodeRequest(std::span(frame).subspan(kHeaderSize), entries), ErrorCode::None);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].op, Op::Read);
    EXPECT_EQ(entries[0].offset, 0x3304u);
    EXPECT_EQ(entries[0].length, 4u);
    EXPECT_EQ(entries[1].op, Op::Write);
    EXPECT_EQ(std::vector<std::uint8_t>(entries[1].data.begin(), entries[1].data.end()), data);
    EXPECT_EQ(entries[2].offset, 0xFFF8u);
    EXPECT_EQ(entries[3].length, 0u);

    // Encoding the decoded entries again gives the same bytes.
    RequestBuilder again;
    for (const RequestEntry& e : entries) {
        if (e.op == Op::Read)
            again.addRead(e.offset, e.length);
        else
            again.addWrite(e.offset, e.data);
    }
    // The sequence number is part of the frame, so 77 has to be used again for the bytes to match.
    EXPECT_EQ(again.frame(77), frame);
}

TEST(SimProtocol, ReplyAndErrorRoundTrip) {
    auto data = bytesOf({9, 8, 7});
    Reply r = splitFrame(encodeReply(5, data));
    EXPECT_EQ(r.header.type, FrameType::Reply);
    EXPECT_EQ(r.header.sequence, 5u);
    EXPECT_EQ(r.payload, data);

    Reply e = splitFrame(encodeError(6, ErrorCode::OutOfRange, "beyond"));
    EXPECT_EQ(e.header.type, FrameType::Error);
    ErrorCode code{};
    std::string text;
    // An ASSERT, since code and text mean nothing if decoding failed.
    ASSERT_TRUE(decodeError(e.payload, code, text));
    EXPECT_EQ(code, ErrorCode::OutOfRange);
    EXPECT_EQ(text, "beyond");
}

TEST(SimProtocol, BadHeadersAreRecognised) {
    std::vector<std::uint8_t> frame = encodeReply(1, bytesOf({1}));
    FrameHeader h;
    // Each case damages one field of a fresh copy, so the error code can have only one cause.
    auto bad = frame;
    bad[0] = 'X';
    EXPECT_EQ(decodeHeader(bad, h, kMaxRequestPayload), ErrorCode::BadMagic);
    bad = frame;
    bad[4] = 2;
    EXPECT_EQ(decodeHeader(bad, h, kMaxRequestPayload), ErrorCode::BadVersion);
    bad = frame;
    // The length is refused from the header alone; the frame still carries a single payload byte.
    // The limit itself is the caller's argument, as requests and replies have different ones.
    putU32(&bad[12], kMaxRequestPayload + 1);
    EXPECT_EQ(decodeHeader(bad, h, kMaxRequestPayload), ErrorCode::TooLarge);
    EXPECT_EQ(decodeHeader(std::span(frame).first(kHeaderSize - 1), h, kMaxRequestPayload),
              ErrorCode::Malformed);
}

TEST(SimProtocol, MalformedRequestsDecodeToNothing) {
    // Builds an entry header by hand, with the op in byte 0, the offset at 4 and the length at 8.
    // Bytes 1 to 3 stay zero, as the decoder demands.
    auto entry = [](int op, std::uint32_t offset, std::uint32_t length) {
        std::vector<std::uint8_t> e(kEntryHeaderSize, 0);
        e[0] = static_cast<std::uint8_t>(op);
        putU32(&e[4], offset);
        putU32(&e[8], length);
        return e;
    };
    // The count is given separately from the parts so that a case can announce a number of entries
    // that is not there.
    auto payload = [](std::uint32_t count, std::vector<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> p(4);
        putU32(p.data(), count);
        for (auto& part : parts)
            p.insert(p.end(), part.begin(), part.end());
        return p;
    };
    auto padded = entry(1, 0, 4);
    padded[2] = 1;
    // Announces 4 bytes of data but carries one.
    auto shortWrite = entry(2, 0, 4);
    shortWrite.push_back(1);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> payload;
        ErrorCode expected;
    };
    // A read at 0xFFFE of 4 bytes would end at 0x10002, past 0x10000. In the wrapping row 8 +
    // 0xFFFFFFFF is 7 in 32 bits, so a range check on a 32-bit sum would let it through. The last
    // row shows that Malformed outranks OutOfRange: the decoder has to go on to the second entry
    // after finding the first out of range.
    const Case cases[] = {
        {"no count", {1, 0}, ErrorCode::Malformed},
        {"count beyond the bytes", payload(1000000, {entry(1, 0, 4)}), ErrorCode::Malformed},
        {"count above the entries", payload(2, {entry(1, 0, 4)}), ErrorCode::Malformed},
        {"trailing bytes", payload(1, {entry(1, 0, 4), {0}}), ErrorCode::Malformed},
        {"unknown op", payload(1, {entry(3, 0, 4)}), ErrorCode::Malformed},
        {"padding not zero", payload(1, {padded}), ErrorCode::Malformed},
        {"write data cut short", payload(1, {shortWrite}), ErrorCode::Malformed},
        {"read past the end", payload(1, {entry(1, 0xFFFE, 4)}), ErrorCode::OutOfRange},
        {"offset past the end", payload(1, {entry(1, 0x10000, 1)}), ErrorCode::OutOfRange},
        {"length wraps the offset", payload(1, {entry(1, 8, 0xFFFFFFFF)}), ErrorCode::OutOfRange},
        {"out of range then malformed", payload(2, {entry(1, 0xFFFF, 8), entry(9, 0, 1)}),
         ErrorCode::Malformed},
    };
    for (const Case& c : cases) {
        std::vector<RequestEntry> entries;
        EXPECT_EQ(decodeRequest(c.payload, entries), c.expected) << c.what;
        // Holds even where a good entry came before the fault, as in the row with count 2 and one
        // entry, so a caller never sees part of a request.
        EXPECT_TRUE(entries.empty()) << c.what;
    }

    // Reads whose answers together exceed the reply limit are refused before anything runs.
    std::vector<std::vector<std::uint8_t>> many(20, entry(1, 0, 65536));
    std::vector<RequestEntry> entries;
    EXPECT_EQ(decodeRequest(payload(20, many), entries), ErrorCode::TooLarge);
}

TEST(SimOffsetSpace, BatchRunsInOrderAndHandshakeSurvivesClientWrites) {
    OffsetSpace space;
    space.setHandshake(0x19980005, 0xFADE0008);
    RequestBuilder b;
    std::uint8_t version[2] = {0xEC, 0x03};  // 1004
    // These two bytes lie inside the handshake, at the end of the 8 bytes read from 0x3304 below.
    // The write must reach clientVersion() and leave what clients read there unchanged.
    b.addWrite(0x330A, version);
    b.addWrite(0x0100, bytesOf({1, 2}));
    b.addRead(0x0100, 2);
    b.addRead(0x3304, 8);
    Reply r = splitFrame(space.execute(3, b.payload()));
    ASSERT_EQ(r.header.type, FrameType::Reply);
    EXPECT_EQ(r.header.sequence, 3u);
    // Only reads add to the reply, in request order: 2 bytes from 0x0100, then 8 from 0x3304. The
    // first two show that a read sees a write made earlier in the same batch.
    ASSERT_EQ(r.payload.size(), 10u);
    EXPECT_EQ(r.payload[0], 1);
    EXPECT_EQ(r.payload[1], 2);
    EXPECT_EQ(getU32(&r.payload[2]), 0x19980005u);
    EXPECT_EQ(getU32(&r.payload[6]), 0xFADE0008u);
    EXPECT_EQ(space.clientVersion(), 1004);

    // A batch with one bad entry changes nothing.
    RequestBuilder bad;
    // This write is valid and comes first, so it would show if entries ran before the whole batch
    // had been checked. The read after it ends one byte past the space.
    bad.addWrite(0x0100, bytesOf({7, 7}));
    bad.addRead(0xFFFF, 2);
    Reply e = splitFrame(space.execute(4, bad.payload()));
    EXPECT_EQ(e.header.type, FrameType::Error);
    std::uint8_t now[2];
    space.read(0x0100, now);
    EXPECT_EQ(now[0], 1);
}

TEST(SimSession, FramesSplitAnywhereAreAnsweredInOrder) {
    OffsetSpace space;
    SimSession session(space);
    RequestBuilder w;
    w.addWrite(0x10, bytesOf({42}));
    RequestBuilder r;
    r.addRead(0x10, 1);
    std::vector<std::uint8_t> stream = w.frame(1);
    auto second = r.frame(2);
    stream.insert(stream.end(), second.begin(), second.end());

    // Tries every split, including an empty first or second part and cuts inside a header, inside
    // a payload and between the two frames.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        // A new space for each cut, so a 42 left by an earlier round cannot hide a lost write.
        OffsetSpace fresh;
        SimSession s(fresh);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(s.receive(std::span(stream).first(cut), out));
        ASSERT_TRUE(s.receive(std::span(stream).subspan(cut), out));
        // The reply to a write has no payload, so the first answer is exactly one header long and
        // the second starts right after it.
        Reply first = splitFrame(std::vector<std::uint8_t>(out.begin(), out.begin() + kHeaderSize));
        EXPECT_EQ(first.header.sequence, 1u);
        Reply last = splitFrame(std::vector<std::uint8_t>(out.begin() + kHeaderSize, out.end()));
        EXPECT_EQ(last.header.sequence, 2u);
        ASSERT_EQ(last.payload.size(), 1u) << "cut " << cut;
        EXPECT_EQ(last.payload[0], 42);
        EXPECT_EQ(s.pendingInput(), 0u);
    }
}

TEST(SimSession, UntrustworthyFramingIsAnsweredThenClosedMalformedRequestsAreNot) {
    OffsetSpace space;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool staysOpen;
    };
    // A request without entries is still well formed; its payload is just the count.
    auto frame = RequestBuilder().frame(1);
    auto badMagic = frame;
    badMagic[1] = 'Z';
    auto oversized = frame;
    putU32(&oversized[12], kMaxRequestPayload + 1);
    auto wrongType = encodeReply(1, {});
    auto badPayload = frame;
    // The frame length stays correct, so the session can still tell where this frame ends and the
    // next begins.
    putU32(&badPayload[kHeaderSize], 5);  // five entries announced, none present
    const Case cases[] = {
        {"bad magic", badMagic, false},
        {"oversized payload", oversized, false},
        {"a reply sent to the server", wrongType, true},
        {"entry count without entries", badPayload, true},
    };
    for (const Case& c : cases) {
        SimSession s(space);
        std::vector<std::uint8_t> out;
        // receive returns whether the connection may go on. An error frame is put in the output
        // either way.
        EXPECT_EQ(s.receive(c.bytes, out), c.staysOpen) << c.what;
        Reply r = splitFrame(out);
        EXPECT_EQ(r.header.type, FrameType::Error) << c.what;
        if (c.staysOpen) {
            // The connection still answers a good request.
            out.clear();
            RequestBuilder ok;
            ok.addRead(0, 1);
            // Uses the same session, so it also proves that the bad frame was fully consumed.
            EXPECT_TRUE(s.receive(ok.frame(9), out));
            EXPECT_EQ(splitFrame(out).header.type, FrameType::Reply) << c.what;
        }
    }
}

TEST(SimSession, RepliesWaitingBoundTheWorkDone) {
    OffsetSpace space;
    SimSession s(space);
    RequestBuilder big;
    big.addRead(0, 65536);
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 100; ++i) {
        auto f = big.frame(static_cast<std::uint32_t>(i));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(s.receive(stream, out));
    // Output may pass the limit by one reply, because a request begun below the limit is still
    // answered whole.
    EXPECT_LE(out.size(), SimSession::kMaxPendingOutput + kHeaderSize + 65536);
    EXPECT_TRUE(s.hasBufferedFrame());
    std::size_t frames = out.size() / (kHeaderSize + 65536);
    while (s.hasBufferedFrame()) {
        out.clear();
        // Passing no new bytes makes the session go on with the frames it has buffered. Clearing
        // the output first stands for the replies having been sent, which makes room for more.
        ASSERT_TRUE(s.receive({}, out));
        frames += out.size() / (kHeaderSize + 65536);
    }
    // All replies have the same size, so dividing by it counts them; 100 means that none was
    // dropped or answered twice.
    EXPECT_EQ(frames, 100u);
}

}  // namespace
