// The offset client's result codes against a real kivo_simserver, and against fake transports
// for the failures a live server does not produce on demand (time-outs, garbled replies).
#include <gtest/gtest.h>

#include <deque>

#include "net/sim/offset_client.h"
#include "net/sim/offset_space.h"
#include "tests/net/sim/sim_server_process.h"

using namespace kivo::sim;
using namespace kivo::sim::test;

namespace {

// Both pauses are 1 ms so that the tests in which open() or process() fails against a real server
// spend little time waiting. Only the path of the endpoint is set; its kind keeps the default,
// which the TCP cases must replace.
OffsetClientOptions unixOptions(const std::string& path) {
    OffsetClientOptions o;
    o.endpoint.path = path;
    o.openPause = std::chrono::milliseconds(1);
    o.retryPause = std::chrono::milliseconds(1);
    o.tryTimeout = std::chrono::milliseconds(500);
    return o;
}

class OffsetClientServerTest : public ::testing::Test {
protected:
    // Declared before socketPath, whose initialiser calls folder.path(); members are built in
    // declaration order, so swapping the two would read an unbuilt folder.
    TempFolder folder;
    std::string socketPath = folder.path() + "/s.sock";
};

TEST_F(OffsetClientServerTest, OpenReadWriteProcessClose) {
    SimServerProcess server(socketPath, {"--simulator", "8", "--module-version", "0x39990002"});
    ASSERT_TRUE(server.start());
    OffsetClient client(unixOptions(socketPath));

    std::uint32_t value = 0;
    // Before open() the three calls answer NotOpen and queue nothing: process() below, right after
    // open(), still finds no requests.
    EXPECT_EQ(client.read(0x0BC0, 4, &value), SimResult::NotOpen);
    EXPECT_EQ(client.write(0x0BC0, 4, &value), SimResult::NotOpen);
    EXPECT_EQ(client.process(), SimResult::NotOpen);

    ASSERT_EQ(client.open(), SimResult::Ok);
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.simulatorVersion(), 8);
    EXPECT_EQ(client.moduleVersion(), 0x39990002u);
    // A second open() on an open client is refused but does not harm the session, as the exchanges
    // below show.
    EXPECT_EQ(client.open(), SimResult::AlreadyOpen);
    EXPECT_EQ(client.process(), SimResult::NoRequests);

    std::uint32_t written = 1234;
    double d = 12.5;
    ASSERT_EQ(client.write(0x0BC0, 4, &written), SimResult::Ok);
    ASSERT_EQ(client.write(0x0BC8, 8, &d), SimResult::Ok);
    ASSERT_EQ(client.process(), SimResult::Ok);

    double back = 0;
    // read() only queues the request with the address of its target; the bytes arrive during
    // process(). The target must therefore stay alive until then, and its value means nothing
    // before.
    ASSERT_EQ(client.read(0x0BC0, 4, &value), SimResult::Ok);
    ASSERT_EQ(client.read(0x0BC8, 8, &back), SimResult::Ok);
    ASSERT_EQ(client.process(), SimResult::Ok);
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(back, 12.5);

    // What the client wrote is what the command line sees, and the other way round.
    std::string out;
    // The third option writes -2 as two bytes, which the client reads back below as unsigned:
    // 65536 - 2 = 65534 = 0xFFFE.
    ASSERT_EQ(
        server.command({"--get", "0x0BC0:4", "--get", "0x0BC8:8", "--set", "0x0BD0:2=-2"}, &out),
        0);
    EXPECT_EQ(out, "1234\n12.5\n");
    std::uint16_t shortValue = 0;
    client.read(0x0BD0, 2, &shortValue);
    ASSERT_EQ(client.process(), SimResult::Ok);
    EXPECT_EQ(shortValue, 0xFFFE);

    // A request beyond the offset space is bad data; the link stays usable.
    EXPECT_EQ(client.read(0xFFFE, 4, &value), SimResult::Ok);
    // 0xFFFE + 4 = 0x10002 runs past the last 16-bit offset. The queueing call above still
    // answered Ok, so a caller learns of a bad range only from process().
    EXPECT_EQ(client.process(), SimResult::BadData);
    EXPECT_FALSE(client.lastServerError().empty());
    // The rejected request must be gone from the queue by now: were it sent again along with this
    // one, process() would answer BadData once more.
    client.read(0x0BC0, 4, &value);
    EXPECT_EQ(client.process(), SimResult::Ok);

    client.close();
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(client.read(0x0BC0, 4, &value), SimResult::NotOpen);
    client.close();  // allowed in any state
}

TEST_F(OffsetClientServerTest, TcpListensOnTheAddressGiven) {
    // --tcp ADDRESS:PORT chooses the interface (a cockpit PC reaches a server on 0.0.0.0).
    SimServerProcess server(socketPath, {"--tcp", "127.0.0.1:0"});
    ASSERT_TRUE(server.start());
    // Port 0 lets the system pick a free port, so the number to connect to is known only after the
    // start.
    ASSERT_GT(server.tcpPort(), 0);
    OffsetClientOptions o = unixOptions(socketPath);
    // Replaces the whole endpoint, path included, so this client cannot reach the server through
    // its Unix socket by mistake.
    o.endpoint = *parseSimEndpoint("127.0.0.1:" + std::to_string(server.tcpPort()));
    OffsetClient client(o);
    EXPECT_EQ(client.open(), SimResult::Ok);
    // An address that is none is refused at start.
    EXPECT_EQ(runProgram({binDir() + "/kivo_simserver", "--socket", folder.path() + "/t.sock",
                          "--tcp", "300.1.2.3:0"}),
              1);
}

TEST_F(OffsetClientServerTest, OpenResultsOfHandshakeAndAbsence) {
    // No server has been started on this path yet, so open() fails at the connection, before any
    // handshake.
    OffsetClient absent(unixOptions(socketPath));
    EXPECT_EQ(absent.open(), SimResult::NoServer);
    EXPECT_FALSE(absent.isOpen());

    struct Case {
        const char* what;
        std::vector<std::string> serverArgs;
        bool overTcp;
        std::uint16_t requested;
        SimResult expected;
    };
    // The version limit is tested on both sides: 0x19980004 is refused and 0x19980005 accepted.
    // The simulator word must carry 0xFADE in its upper half; a word without it gives WrongVersion
    // locally but WrongRemoteModule over TCP.
    const Case cases[] = {
        {"module version too old",
         {"--module-version", "0x19980004"},
         false,
         0,
         SimResult::WrongVersion},
        {"lowest module version", {"--module-version", "0x19980005"}, false, 0, SimResult::Ok},
        {"no 0xFADE mark", {"--simulator-word", "0x12340008"}, false, 0, SimResult::WrongVersion},
        {"wrong module reached over the network",
         {"--simulator-word", "0x00000008"},
         true,
         0,
         SimResult::WrongRemoteModule},
        {"requested simulator matches", {"--simulator", "7"}, false, 7, SimResult::Ok},
        {"requested simulator differs", {"--simulator", "7"}, false, 8, SimResult::WrongSimulator},
    };
    for (const Case& c : cases) {
        // Each case starts its own server on the same path. The client is declared after it and so
        // is destroyed first, and the server is gone before the next case starts.
        SimServerProcess server(socketPath, c.serverArgs, c.overTcp);
        ASSERT_TRUE(server.start()) << c.what;
        OffsetClientOptions o = unixOptions(socketPath);
        if (c.overTcp) {
            o.endpoint.kind = SimEndpoint::Kind::Tcp;
            o.endpoint.host = "127.0.0.1";
            o.endpoint.port = static_cast<std::uint16_t>(server.tcpPort());
        }
        OffsetClient client(o);
        EXPECT_EQ(client.open(c.requested), c.expected) << c.what;
        EXPECT_EQ(client.isOpen(), c.expected == SimResult::Ok) << c.what;
        // A failed Open leaves nothing set up: a second Open is not "already open".
        if (c.expected != SimResult::Ok) {
            EXPECT_EQ(client.open(c.requested), c.expected) << c.what;
        }
    }
}

// The sums used here: a read takes 16 bytes plus its size, a write 12 plus its size, and 4 bytes
// stay reserved for the end mark.
TEST_F(OffsetClientServerTest, QueueHoldsExactly32512Bytes) {
    SimServerProcess server(socketPath);
    ASSERT_TRUE(server.start());
    OffsetClient client(unixOptions(socketPath));
    ASSERT_EQ(client.open(), SimResult::Ok);

    // 1015 reads of 16 bytes take 1015 * 32 = 32480 bytes; a read of 12 bytes (16 + 12) brings
    // the queue to 32508, leaving exactly the 4 bytes of the end mark.
    std::vector<std::uint8_t> sink(65536);
    for (int i = 0; i < 1015; ++i)
        ASSERT_EQ(client.read(0, 16, sink.data()), SimResult::Ok) << i;
    // One byte too many: 32480 + 16 + 13 + 4 = 32513. The write of 17 bytes below reaches the same
    // sum with 12 + 17. Neither refusal may change the queue, or the read of 12 bytes after them
    // would no longer fit.
    EXPECT_EQ(client.read(0, 13, sink.data()), SimResult::QueueFull);
    EXPECT_EQ(client.write(0, 17, sink.data()), SimResult::QueueFull);
    EXPECT_EQ(client.read(0, 12, sink.data()), SimResult::Ok);
    // Even a write without data needs its 12 bytes, and only the 4 of the end mark are left.
    EXPECT_EQ(client.write(0, 0, sink.data()), SimResult::QueueFull);
    EXPECT_EQ(client.process(), SimResult::Ok);

    // The queue is empty again after Process.
    EXPECT_EQ(client.write(0, 32512 - 12 - 4, sink.data()), SimResult::Ok);
    EXPECT_EQ(client.process(), SimResult::Ok);
    // The largest single write is 32496 bytes (12 + 32496 + 4 = 32512); this one has 32497. It is
    // refused although the queue is empty, so the limit also holds for a lone request.
    EXPECT_EQ(client.write(0, 32512 - 12 - 3, sink.data()), SimResult::QueueFull);
}

TEST_F(OffsetClientServerTest, ServerGoneDuringSessionFailsProcessAndOpenAfterwards) {
    SimServerProcess server(socketPath);
    ASSERT_TRUE(server.start());
    OffsetClient client(unixOptions(socketPath));
    ASSERT_EQ(client.open(), SimResult::Ok);
    EXPECT_TRUE(server.stop()) << "the server did not end within 20 s of SIGTERM";
    std::uint32_t v = 0;
    client.read(0x0BC0, 4, &v);
    // The client notices the lost server only when it has something to send; a stopped server is
    // reported as SendFailed, not as a time-out.
    EXPECT_EQ(client.process(), SimResult::SendFailed);
    // Needed before the next open(), which answers AlreadyOpen while a session is held.
    client.close();
    EXPECT_EQ(client.open(), SimResult::NoServer);
    // The same server object starts again on the same path, and the same client object connects to
    // it: neither is used up by the failure.
    ASSERT_TRUE(server.start());
    EXPECT_EQ(client.open(), SimResult::Ok);
}

TEST_F(OffsetClientServerTest, MisbehavingClientsLoseOnlyTheirOwnConnection) {
    SimServerProcess server(socketPath);
    ASSERT_TRUE(server.start());
    OffsetClient client(unixOptions(socketPath));
    ASSERT_EQ(client.open(), SimResult::Ok);
    // Stored before the misbehaving clients appear, so that the read at the end proves both the
    // connection and the server's data survived them.
    std::uint32_t value = 99;
    client.write(0x0BC0, 4, &value);
    ASSERT_EQ(client.process(), SimResult::Ok);

    // Reads on until the connection ends instead of stopping after one reply, so surplus bytes
    // would show up in the size check below.
    auto receiveAll = [](int fd) {
        std::vector<std::uint8_t> got;
        std::uint8_t buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) break;  // closed by the server, or the 2 s receive time-out
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    };

    // Half a request, then gone.
    RequestBuilder b;
    b.addRead(0x0BC0, 4);
    std::vector<std::uint8_t> frame = b.frame(1);
    int half = connectRaw(socketPath);
    ASSERT_GE(half, 0);
    // The server is left with an incomplete frame and then sees the end of the stream; it must
    // drop that connection without disturbing the others.
    ASSERT_EQ(::send(half, frame.data(), frame.size() / 2, 0),
              static_cast<ssize_t>(frame.size() / 2));
    ::close(half);

    // Garbage and an oversized frame: one error reply each, then the server closes them.
    std::vector<std::uint8_t> garbage(64, 'x');
    std::vector<std::uint8_t> oversized = frame;
    // Overwrites the payload length in the header with 2147483647 while the frame keeps its real
    // size. The server has to refuse on the header alone; waiting for the announced bytes would
    // never end.
    putU32(&oversized[12], 0x7FFFFFFF);
    for (const auto& bytes : {garbage, oversized}) {
        int fd = connectRaw(socketPath);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        std::vector<std::uint8_t> reply = receiveAll(fd);
        FrameHeader h;
        ASSERT_EQ(decodeHeader(reply, h, kMaxReplyPayload), ErrorCode::None);
        EXPECT_EQ(h.type, FrameType::Error);
        EXPECT_EQ(reply.size(), kHeaderSize + h.payloadLength);  // and nothing after it
        ::close(fd);
    }

    // The well-behaved client never noticed.
    std::uint32_t back = 0;
    client.read(0x0BC0, 4, &back);
    EXPECT_EQ(client.process(), SimResult::Ok);
    EXPECT_EQ(back, 99u);
}

// --- fakes ---------------------------------------------------------------------------------

// Answers each exchange from a script of outcomes; an Ok outcome is answered by a real offset
// space, unless a reply is given.
struct FakeScript {
    // One scripted exchange. The reply counts only with status Ok, and since an empty one means
    // "ask the offset space", a reply of zero bytes cannot be scripted.
    struct Outcome {
        SimTransport::Status status = SimTransport::Status::Ok;
        std::vector<std::uint8_t> reply;  // empty: the offset space answers
    };
    std::deque<Outcome> outcomes;
    // The status once the script has run out. Ok by default, so the handshake in open() works
    // without being scripted.
    SimTransport::Status whenEmpty = SimTransport::Status::Ok;
    bool connects = true;
    bool remote = false;
    int exchanges = 0;
    OffsetSpace space;
};

// Keeps only a reference to the script, which belongs to the fixture. Tests can therefore change
// the behaviour after the client has been made, and a transport created by a later open() carries
// on with the same script and counters.
class FakeTransport : public SimTransport {
public:
    explicit FakeTransport(FakeScript& s) : s_(s) {}
    bool connect() override { return s_.connects; }
    bool isRemote() const override { return s_.remote; }
    void close() override {}
    Status exchange(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply,
                    std::chrono::milliseconds) override {
        // Counted before the outcome is known, so failed tries are included, and so are the
        // handshake exchanges of open().
        ++s_.exchanges;
        FakeScript::Outcome o{s_.whenEmpty, {}};
        if (!s_.outcomes.empty()) {
            o = s_.outcomes.front();
            s_.outcomes.pop_front();
        }
        if (o.status != Status::Ok) return o.status;
        if (!o.reply.empty()) {
            reply = o.reply;
        } else {
            FrameHeader h;
            // Only the sequence number is needed: the reply must carry the number of the request,
            // or the client would reject it as BadData.
            decodeHeader(request, h, kMaxRequestPayload);
            reply = s_.space.execute(h.sequence, request.subspan(kHeaderSize));
        }
        return Status::Ok;
    }

private:
    FakeScript& s_;
};

class OffsetClientFakeTest : public ::testing::Test {
protected:
    // Both handshake words are non-zero, so open() succeeds at its first exchange.
    OffsetClientFakeTest() { fake.space.setHandshake(kDefaultModuleVersion, 0xFADE0000); }
    // The options keep their defaults, hence the 100 ms the tests expect. The second function
    // records each pause instead of sleeping, so ten tries take no real time. Both lambdas capture
    // the fixture, which must outlive the client.
    OffsetClient makeClient() {
        OffsetClientOptions o;
        return OffsetClient(
            o, [this](const SimEndpoint&) { return std::make_unique<FakeTransport>(fake); },
            [this](std::chrono::milliseconds d) { pauses.push_back(d.count()); });
    }
    FakeScript fake;
    std::vector<long> pauses;
};

TEST_F(OffsetClientFakeTest, ProcessRetriesTenTimesThenReportsTimeOutOrFailure) {
    struct Case {
        const char* what;
        std::vector<SimTransport::Status> tries;
        SimResult expected;
        int exchanges;
    };
    using S = SimTransport::Status;
    // Ten tries are the limit, and when all fail the last status alone picks the result: nine
    // failures and then a time-out give TimedOut. BadReply ends the attempt at once.
    const Case cases[] = {
        {"every try times out", std::vector<S>(10, S::TimedOut), SimResult::TimedOut, 10},
        {"every try fails", std::vector<S>(10, S::Failed), SimResult::SendFailed, 10},
        {"last try decides",
         {S::Failed, S::Failed, S::Failed, S::Failed, S::Failed, S::Failed, S::Failed, S::Failed,
          S::Failed, S::TimedOut},
         SimResult::TimedOut,
         10},
        {"ninth try succeeds",
         {S::TimedOut, S::Failed, S::TimedOut, S::Failed, S::TimedOut, S::Failed, S::TimedOut,
          S::Failed, S::Ok},
         SimResult::Ok,
         9},
        {"a garbled reply is not retried", {S::BadReply}, SimResult::BadData, 1},
    };
    for (const Case& c : cases) {
        OffsetClient client = makeClient();
        ASSERT_EQ(client.open(), SimResult::Ok) << c.what;
        // Drops what open() added to the counter and the pauses, so that only process() is
        // measured. The outcomes are scripted after open() for the same reason: its handshake
        // would use up the first of them.
        fake.exchanges = 0;
        pauses.clear();
        for (S s : c.tries)
            fake.outcomes.push_back({s, {}});
        std::uint32_t v = 0;
        client.read(0x0BC0, 4, &v);
        EXPECT_EQ(client.process(), c.expected) << c.what;
        // The pauses follow from this count: 10 exchanges leave 9 of them, 9 leave 8, and the
        // single garbled exchange none.
        EXPECT_EQ(fake.exchanges, c.exchanges) << c.what;
        // 100 ms between tries, none before the first.
        EXPECT_EQ(pauses, std::vector<long>(static_cast<std::size_t>(c.exchanges - 1), 100))
            << c.what;
        // The queue was emptied either way.
        fake.outcomes.clear();
        // A failed process() discards its requests too, so a caller who wants to try again must
        // queue them anew.
        EXPECT_EQ(client.process(), SimResult::NoRequests) << c.what;
    }
}

TEST_F(OffsetClientFakeTest, RepliesThatDoNotFitTheRequestAreBadData) {
    // A well-formed reply with the given number of zero bytes; only its sequence or its size can
    // be wrong for the 4-byte read under test.
    auto readReply = [](std::uint32_t sequence, std::size_t size) {
        return encodeReply(sequence, std::vector<std::uint8_t>(size, 0));
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> reply;
    };
    // The open used sequence 1 (the handshake stops once both words are non-zero after the
    // first attempt); the request under test is sequence 2.
    const Case cases[] = {
        {"wrong sequence", readReply(99, 4)},
        {"too few read bytes", readReply(2, 3)},
        {"too many read bytes", readReply(2, 5)},
        {"an error frame", encodeError(2, ErrorCode::Malformed, "no")},
        {"a request frame", RequestBuilder().frame(2)},
    };
    for (const Case& c : cases) {
        // A new client for each case starts its sequence numbers afresh; with a shared one the
        // request would no longer be number 2.
        OffsetClient client = makeClient();
        ASSERT_EQ(client.open(), SimResult::Ok) << c.what;
        // The transport reports Ok, so the BadData expected below has to come from the client's
        // own check of the frame, unlike the BadReply case above.
        fake.outcomes.push_back({SimTransport::Status::Ok, c.reply});
        std::uint32_t v = 0;
        client.read(0x0BC0, 4, &v);
        EXPECT_EQ(client.process(), SimResult::BadData) << c.what;
    }
}

TEST_F(OffsetClientFakeTest, OpenTriesFiveTimesWhileTheHandshakeIsZero) {
    fake.space.setHandshake(0, 0);
    OffsetClient client = makeClient();
    EXPECT_EQ(client.open(), SimResult::WrongVersion);
    EXPECT_EQ(fake.exchanges, 5);
    // Five pauses for five attempts: open() pauses once per attempt, whereas process() pauses only
    // between its tries.
    EXPECT_EQ(pauses, std::vector<long>(5, 100));
    // Only the first attempt wrote the client library version.
    EXPECT_EQ(fake.space.clientVersion(), kClientLibraryVersion);

    // The handshake words are still zero; the remote flag alone turns WrongVersion into
    // WrongRemoteModule.
    fake.remote = true;
    EXPECT_EQ(client.open(), SimResult::WrongRemoteModule);

    // A handshake exchange that fails ends Open with that exchange's code.
    fake.space.setHandshake(kDefaultModuleVersion, 0xFADE0000);
    // The script is empty, so from here on this status answers every exchange, although the
    // handshake words are valid again.
    fake.whenEmpty = SimTransport::Status::TimedOut;
    EXPECT_EQ(client.open(), SimResult::TimedOut);
    EXPECT_FALSE(client.isOpen());
    // With no connection the handshake is never reached, so the time-out still set above does not
    // show in the result.
    fake.connects = false;
    EXPECT_EQ(client.open(), SimResult::NoServer);
}

}  // namespace
