// bench_net_web_load: the web panel under load, beside ZELP, against the real kivo --headless on
// 127.0.0.1. Reports figures and asserts nothing.
//
// A script of 1000 variables (and one more, TOUCH) runs in kivo; one ZELP connection writes
// changes to the 1000 round robin at a fixed rate (default 100 000 a second, each a value of its
// own so its write time is known). In turn, for --seconds each:
//   1. no clients: kivo's CPU time for the changes alone;
//   2. ten ZELP clients subscribed to the 1000: kivo's CPU time, so the CPU per ZELP client;
//   3. ten web clients subscribed to the 1000: the same per web client;
//   4. ten web and ten ZELP clients in the same run: the delay from the write of a change to its
//      arrival at each side (p50 / p99 / max). A web client gets a frame per refresh with the
//      latest value of each changed variable, so each value a frame carries is one sample; a
//      ZELP client gets every change;
//   5. a touch: a web client sets TOUCH (as a page's button does) 200 times a second and a ZELP
//      client watching TOUCH sees it; the delay from the set to the change seen, while the load
//      of 4 runs and then with no load.
// kivo's CPU comes from /proc/PID/stat (user + system), the clients' from /proc/self/stat: both
// run on the same cores, so the clients' share is printed too. The writer has this program's main
// thread to itself; the ZELP clients, the web clients and the touch each run in a thread of
// their own, so one side's reading does not delay the other's.
//
//   bench_net_web_load [--rate 100000] [--clients 10] [--seconds 3]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/net/kivo_bench_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using kivo::bench::KivoProcess;
using kivo::bench::runFor;

constexpr int kVariables = 1000;
constexpr int kTouch = 1001;

struct Delays {
    std::vector<float> us;
    long received = 0;  // values received (each a sample or not)
    long frames = 0;    // messages (web) that carried them
    void add(Clock::time_point from, Clock::time_point to) {
        us.push_back(std::chrono::duration<float, std::micro>(to - from).count());
    }
    void merge(const Delays& o) {
        us.insert(us.end(), o.us.begin(), o.us.end());
        received += o.received;
        frames += o.frames;
    }
    void report(const char* what) {
        std::sort(us.begin(), us.end());
        auto at = [&](double q) {
            return us.empty() ? 0.0 : us[static_cast<std::size_t>(q * double(us.size() - 1))];
        };
        std::printf("  %-34s p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  (%zu samples)\n", what,
                    at(0.5) / 1000, at(0.99) / 1000, us.empty() ? 0.0 : us.back() / 1000,
                    us.size());
    }
};

// Calls `pair` for every NUMBER=VALUE: of a ZELP byte stream ("Arn.Resp:12=5:" CR LF ...).
class ZelpPairs {
public:
    template <typename F>
    void feed(const char* data, qint64 size, F&& pair) {
        for (qint64 i = 0; i < size; ++i) {
            const char c = data[i];
            if (c >= '0' && c <= '9') {
                (inValue_ ? value_ : number_) = (inValue_ ? value_ : number_) * 10 + (c - '0');
                digits_ = true;
            } else if (c == '=' && digits_ && !inValue_) {
                inValue_ = true;
            } else if (c == ':' && inValue_) {
                pair(number_, value_);
                reset();
            } else {
                reset();
            }
        }
    }

private:
    void reset() {
        number_ = value_ = 0;
        inValue_ = digits_ = false;
    }
    long number_ = 0;
    long value_ = 0;
    bool inValue_ = false;
    bool digits_ = false;
};

// Calls `pair` for every [NUMBER,VALUE] of a changes message.
template <typename F>
void webPairs(const QByteArray& m, F&& pair) {
    const qsizetype at = m.indexOf("[[");
    if (at < 0 || !m.startsWith(R"({"type":"changes")")) return;
    long number = 0, value = 0;
    bool second = false;
    for (qsizetype i = at + 1; i < m.size(); ++i) {
        const char c = m[i];
        if (c >= '0' && c <= '9') {
            (second ? value : number) = (second ? value : number) * 10 + (c - '0');
        } else if (c == '[') {
            number = value = 0;
            second = false;
        } else if (c == ',') {
            second = true;  // a comma between pairs is followed by '[', which starts again
        } else if (c == ']' && second) {
            pair(number, value);
            second = false;
        }
    }
}

// Write times of the changes, by value (change i has value i): written by the writer before the
// change leaves, read by the client threads after it came back from kivo.
class WriteTimes {
public:
    explicit WriteTimes(std::size_t capacity) : ns_(capacity) {}
    std::size_t capacity() const { return ns_.size(); }
    void set(long value, Clock::time_point t) {
        ns_[static_cast<std::size_t>(value)].store(t.time_since_epoch().count(),
                                                   std::memory_order_release);
    }
    // The write time of `value`, or nothing for a value this run did not write.
    bool get(long value, Clock::time_point& t) const {
        if (value <= 0 || static_cast<std::size_t>(value) >= ns_.size()) return false;
        const auto ns = ns_[static_cast<std::size_t>(value)].load(std::memory_order_acquire);
        if (ns == 0) return false;
        t = Clock::time_point(Clock::duration(ns));
        return true;
    }

private:
    std::vector<std::atomic<Clock::rep>> ns_;
};

// Clients made and run in a thread of their own until the group is destroyed; `delays` holds what
// they sampled while `sampling` was on, read after the thread ended.
class ClientGroup {
public:
    using Make = std::function<void(std::vector<std::unique_ptr<QObject>>&, Delays&,
                                    const std::atomic<bool>& sampling)>;
    explicit ClientGroup(Make make) {
        thread_.reset(QThread::create([this, make] {
            std::vector<std::unique_ptr<QObject>> objects;
            make(objects, delays_, sampling_);
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (stop_.load()) loop.quit();
            });
            poll.start(20);
            loop.exec();
            objects.clear();
        }));
        thread_->start();
    }
    ~ClientGroup() { finish(); }
    void sample(bool on) { sampling_.store(on); }
    // Ends the thread and returns what was sampled.
    const Delays& finish() {
        stop_.store(true);
        thread_->wait();
        return delays_;
    }

private:
    std::unique_ptr<QThread> thread_;
    Delays delays_;
    std::atomic<bool> sampling_{false};
    std::atomic<bool> stop_{false};
};

QTcpSocket* zelpClient(std::vector<std::unique_ptr<QObject>>& objects, int port,
                       const std::string& subscribe, std::function<void(long, long)> onPair) {
    auto s = std::make_unique<QTcpSocket>();
    QTcpSocket* raw = s.get();
    auto pairs = std::make_shared<ZelpPairs>();
    QObject::connect(raw, &QTcpSocket::readyRead, [raw, pairs, onPair] {
        char chunk[65536];
        qint64 n;
        while ((n = raw->read(chunk, sizeof chunk)) > 0)
            pairs->feed(chunk, n, onPair);
    });
    raw->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    raw->waitForConnected(5000);
    raw->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    raw->write(subscribe.data(), static_cast<qint64>(subscribe.size()));
    objects.push_back(std::move(s));
    return raw;
}

QWebSocket* webClient(std::vector<std::unique_ptr<QObject>>& objects, int port,
                      const std::string& subscribe, std::function<void(const QByteArray&)> onText) {
    auto ws = std::make_unique<QWebSocket>();
    QWebSocket* raw = ws.get();
    const QString message = QString::fromStdString(subscribe);
    QObject::connect(raw, &QWebSocket::connected,
                     [raw, message] { raw->sendTextMessage(message); });
    QObject::connect(raw, &QWebSocket::textMessageReceived,
                     [onText](const QString& text) { onText(text.toLatin1()); });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    request.setRawHeader("Origin", QStringLiteral("http://127.0.0.1:%1").arg(port).toUtf8());
    raw->open(request);
    objects.push_back(std::move(ws));
    return raw;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rate = 100000;
    int clients = 10;
    int seconds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--rate") rate = std::max(1, v);
        if (a == "--clients") clients = std::max(1, v);
        if (a == "--seconds") seconds = std::max(1, v);
    }
    std::string script;
    for (int n = 1; n <= kVariables; ++n) {
        char line[40];
        std::snprintf(line, sizeof line, "Var %04d, name L%d\n", n, n);
        script += line;
    }
    script += "Var 1001, name TOUCH\n";
    KivoProcess kivo;
    if (!kivo.start(script)) return 1;

    std::string zelpSubscribe = "Arn.Inicio:";
    std::string webSubscribe = R"({"type":"subscribe","vars":[)";
    for (int n = 1; n <= kVariables; ++n) {
        zelpSubscribe += std::to_string(n) + ":";
        webSubscribe += (n > 1 ? "," : "") + std::to_string(n);
    }
    zelpSubscribe += "\r\n";
    webSubscribe += "]}";

    // The writer: change i (from 1) writes value i to variable (i - 1) % 1000 + 1. Five loaded
    // runs, with room to spare for a writer running ahead.
    WriteTimes writtenAt(static_cast<std::size_t>(rate) * seconds * 6 + 1);
    long written = 0;
    bool writing = false;
    QTcpSocket writer;
    writer.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(kivo.zelpPort));
    writer.waitForConnected(5000);
    writer.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Clock::time_point phaseStart;
    long phaseFirst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!writing) return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - phaseStart).count();
        const long due = std::min(phaseFirst + static_cast<long>(elapsed * rate),
                                  static_cast<long>(writtenAt.capacity()) - 1);
        // Nothing is written while kivo has not taken the earlier lines: a backlog in this
        // process would be counted as kivo's delay.
        if (writer.bytesToWrite() > 0) return;
        std::string lines;
        const auto now = Clock::now();
        int inLine = 0;
        for (; written < due; ++written) {
            if (inLine == 0) lines += "Arn.Resp:";
            const long value = written + 1;
            writtenAt.set(value, now);
            lines += std::to_string(written % kVariables + 1) + "=" + std::to_string(value) + ":";
            if (++inLine == 500) {
                lines += "\r\n";
                inLine = 0;
            }
        }
        if (inLine != 0) lines += "\r\n";
        writer.write(lines.data(), static_cast<qint64>(lines.size()));
        writer.flush();
    });
    tick.start(1);

    // Ten ZELP clients: every change is a sample.
    auto zelpGroup = [&] {
        return std::make_unique<ClientGroup>(
            [&](auto& objects, Delays& d, const std::atomic<bool>& sampling) {
                for (int i = 0; i < clients; ++i) {
                    zelpClient(objects, kivo.zelpPort, zelpSubscribe, [&](long n, long v) {
                        Clock::time_point at;
                        if (!sampling.load(std::memory_order_relaxed) || n > kVariables ||
                            !writtenAt.get(v, at))
                            return;
                        ++d.received;
                        d.add(at, Clock::now());
                    });
                }
            });
    };
    // Ten web clients: each value a frame carries is a sample.
    auto webGroup = [&] {
        return std::make_unique<ClientGroup>(
            [&](auto& objects, Delays& d, const std::atomic<bool>& sampling) {
                for (int i = 0; i < clients; ++i) {
                    webClient(objects, kivo.webPort, webSubscribe, [&](const QByteArray& m) {
                        if (!sampling.load(std::memory_order_relaxed)) return;
                        const auto now = Clock::now();
                        bool any = false;
                        webPairs(m, [&](long n, long v) {
                            Clock::time_point at;
                            if (n > kVariables || !writtenAt.get(v, at)) return;
                            any = true;
                            ++d.received;
                            d.add(at, now);
                        });
                        if (any) ++d.frames;
                    });
                }
            });
    };

    struct Phase {
        double kivoCpu, ownCpu, wall;
        long changes;
        std::map<std::string, double> threads;  // kivo's CPU by thread name
    };
    // Writes at the rate for the run's seconds while `groups` sample; kivo's and this process's
    // CPU over it.
    auto load = [&](std::initializer_list<ClientGroup*> groups) {
        runFor(1000);  // the clients connect and subscribe
        const double kivo0 = kivo.cpuSeconds();
        const auto threads0 = kivo.threadCpuSeconds();
        const double own0 = kivo::bench::ownCpuSeconds();
        for (ClientGroup* g : groups)
            g->sample(true);
        phaseFirst = written;
        phaseStart = Clock::now();
        writing = true;
        runFor(seconds * 1000);
        writing = false;
        const double wall = std::chrono::duration<double>(Clock::now() - phaseStart).count();
        Phase p{kivo.cpuSeconds() - kivo0, kivo::bench::ownCpuSeconds() - own0, wall,
                written - phaseFirst, kivo.threadCpuSeconds()};
        for (auto& [name, cpu] : p.threads) {
            const auto before = threads0.find(name);
            if (before != threads0.end()) cpu -= before->second;
        }
        runFor(300);  // the last changes arrive
        for (ClientGroup* g : groups)
            g->sample(false);
        return p;
    };
    auto cpuLine = [&](const char* what, const Phase& p, const Phase* base, int n) {
        std::printf("  %-36s kivo %5.1f%% of a core", what, 100 * p.kivoCpu / p.wall);
        if (base != nullptr && n > 0)
            std::printf(", %5.2f%% per client",
                        100 * (p.kivoCpu / p.wall - base->kivoCpu / base->wall) / n);
        std::printf("  (%.0f changes/s written; the clients %4.1f%%)\n", p.changes / p.wall,
                    100 * p.ownCpu / p.wall);
        std::printf("  %-36s by thread:", "");
        for (const auto& [name, cpu] : p.threads) {
            if (cpu > 0) std::printf(" %s %.1f%%", name.c_str(), 100 * cpu / p.wall);
        }
        std::printf("\n");
    };
    auto share = [&](const Delays& d, const Phase& p) {
        return 100.0 * double(d.received) / double(std::max(1L, p.changes)) / clients;
    };

    std::printf("kivo --headless, %d variables, %d changes/s over ZELP, %d clients, %d s each\n",
                kVariables, rate, clients, seconds);
    std::printf("server CPU (user + system) while the changes run:\n");
    const Phase idle = load({});
    cpuLine("no clients", idle, nullptr, 0);
    {
        auto zelp = zelpGroup();
        const Phase p = load({zelp.get()});
        cpuLine("ZELP clients", p, &idle, clients);
        std::printf("  %-36s received %.1f%% of the changes\n", "", share(zelp->finish(), p));
    }
    {
        auto web = webGroup();
        const Phase p = load({web.get()});
        cpuLine("web clients", p, &idle, clients);
        const Delays& d = web->finish();
        std::printf("  %-36s %.1f frames/s per client, %.0f values a frame\n", "",
                    double(d.frames) / p.wall / clients,
                    double(d.received) / double(std::max(1L, d.frames)));
    }
    {
        auto web = webGroup();
        auto zelp = zelpGroup();
        const Phase p = load({web.get(), zelp.get()});
        std::printf("write to arrival, %d web and %d ZELP clients in the same run:\n", clients,
                    clients);
        cpuLine("web and ZELP clients", p, &idle, 2 * clients);
        Delays w = web->finish();
        Delays z = zelp->finish();
        w.report("web (the values each frame carries)");
        z.report("ZELP (every change)");
        std::printf("  %-36s web %.1f frames/s per client; ZELP received %.1f%% of the changes\n",
                    "", double(w.frames) / p.wall / clients, share(z, p));
    }

    // A touch: a page's set of TOUCH seen by a ZELP client watching it, 200 times a second.
    auto touchGroup = [&] {
        return std::make_unique<ClientGroup>([&](auto& objects, Delays& d,
                                                 const std::atomic<bool>& sampling) {
            auto touchedAt = std::make_shared<std::vector<Clock::time_point>>(1);
            zelpClient(objects, kivo.zelpPort, "Arn.Inicio:1001:\r\n",
                       [&d, touchedAt](long n, long v) {
                           if (n != kTouch || v <= 0 || v >= static_cast<long>(touchedAt->size()))
                               return;
                           ++d.received;
                           d.add((*touchedAt)[static_cast<std::size_t>(v)], Clock::now());
                       });
            QWebSocket* page =
                webClient(objects, kivo.webPort, R"({"type":"subscribe","vars":[1001]})",
                          [](const QByteArray&) {});
            auto timer = std::make_unique<QTimer>();
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer.get(), &QTimer::timeout, [page, touchedAt, &sampling] {
                if (!sampling.load() || page->state() != QAbstractSocket::ConnectedState) return;
                const long value = static_cast<long>(touchedAt->size());
                touchedAt->push_back(Clock::now());
                page->sendTextMessage(
                    QStringLiteral(R"({"type":"set","var":1001,"value":%1})").arg(value));
                page->flush();
            });
            timer->start(5);
            objects.push_back(std::move(timer));
        });
    };
    std::printf("a touch: a web client's set of a variable to the change seen over ZELP:\n");
    {
        auto web = webGroup();
        auto zelp = zelpGroup();
        auto touch = touchGroup();
        load({touch.get()});
        Delays t = touch->finish();
        t.report("with the load above running");
    }
    {
        auto touch = touchGroup();
        runFor(1000);
        touch->sample(true);
        runFor(seconds * 1000);
        touch->sample(false);
        runFor(300);
        Delays t = touch->finish();
        t.report("without load");
    }
    return 0;
}
