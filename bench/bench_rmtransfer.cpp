// Object transfers through the test resource manager against a raw loopback copy of the same bytes.
//
// BM_Store: ZORStoreObject of an object in memory (lookups and event against the test library
// server, the request to the test resource manager, which reads the body into a buffer it reuses).
// BM_Retrieve: a retrieval-sized exchange on the transport: a one-line request, then a reply of the
// content length + 10000 bytes read into the caller's buffer (the reply the test resource manager
// sends is held once and sent as it is). Each iteration times ours and then, right after it, the raw
// copy: a fresh loopback connection carrying the same number of bytes in the same direction, read
// by a thread into a buffer it reuses. The counter x_raw is the raw copy's time over ours (the
// share of the raw throughput we reach: 1 is as fast as the raw copy); cost is linear when
// x_raw holds from 1 MiB to 64 MiB.
//
// The transport writes short diagnostics to standard output: standard output goes to /dev/null
// and the report to standard error.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "libserver.h"
#include "objects/rmrequest.h"
#include "objects/transport.h"
#include "rmserver.h"
#include "storage.h"
#include "zorclient.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) std::abort();
        p += k;
        n -= static_cast<size_t>(k);
    }
}

void readAll(int fd, char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) std::abort();
        p += k;
        n -= static_cast<size_t>(k);
    }
}

// The raw copies: a loopback listener and a peer thread that serves one connection after the
// other. Upstream, the peer reads the n bytes and answers with one byte (as a server answers a
// request once it has it whole); downstream, it answers a one-byte request with the n bytes.
class RawPeer {
public:
    RawPeer(const char* source, char* sink, size_t n, bool upstream)
        : source_(source), sink_(sink), n_(n), upstream_(upstream) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            std::abort();
        address_ = a;
        thread_ = std::thread([this] { serve(); });
    }
    ~RawPeer() {
        stop_ = true;
        ::close(connect());  // wakes the accept
        thread_.join();
        ::close(fd_);
    }
    // One copy: the time from the connect to the last byte.
    double copy() {
        const auto t0 = Clock::now();
        const int s = connect();
        char one = 0;
        if (upstream_) {
            sendAll(s, source_, n_);
            readAll(s, &one, 1);
        } else {
            sendAll(s, &one, 1);
            readAll(s, sink_, n_);
        }
        ::close(s);
        return seconds(t0, Clock::now());
    }

private:
    int connect() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) std::abort();
        return s;
    }
    void serve() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (stop_) {
                ::close(c);
                return;
            }
            char one = 0;
            if (upstream_) {
                readAll(c, sink_, n_);
                sendAll(c, &one, 1);
            } else {
                readAll(c, &one, 1);
                sendAll(c, source_, n_);
            }
            ::close(c);
        }
    }
    const char* source_;
    char* sink_;
    size_t n_;
    bool upstream_;
    int fd_ = -1;
    sockaddr_in address_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A fresh current directory for the client's files (the logoff's entries go to ZOR.LOG), removed
// at the end.
class ScratchDirectory {
public:
    ScratchDirectory() : previous_(std::filesystem::current_path()) {
        std::string name = (std::filesystem::temp_directory_path() / "zor_bench_XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        path_ = name;
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory() {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }

private:
    std::filesystem::path previous_, path_;
};

zorrm::Options quietServer() {
    zorrm::Options o;
    o.keepBodies = false;
    o.keepHistory = false;
    return o;
}

void BM_Store(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0)) << 20;
    const ScratchDirectory cwd;
    zorls::OdbcEnv env;
    zorls::Server& server = zorls::Server::instance();
    server.options().quiet = true;
    zorrm::Server rm(quietServer());
    zorls::storage::pointResourceManager(server, 1, "127.0.0.1", rm.port());
    _ZORRC_STRUCT rc{};
    if (ZORConnect("ZORTEST", "u", "p", nullptr, 1, &rc) != 0) std::abort();
    auto* conn = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
    if (ZORLogon(conn, "u", "p", "", "bench", "ENU", &rc) != 0) std::abort();
    auto* session = static_cast<_ZOR_STRUCT_SESSION*>(static_cast<_ZORUSERINFO_STRUCT*>(rc.pParam1)->hSession);

    std::string object(n, 'o');
    std::unique_ptr<char[]> sink(new char[n]);
    RawPeer raw(object.data(), sink.get(), n, /*upstream=*/true);
    short version = 1, coll = 1, rmCode = 1, replicas = 0, third = 0;
    int32_t retention = 0, length = 0;
    unsigned char checkin = 0;
    double ours = 0, baseline = 0;
    int64_t count = 0;
    for (auto _ : state) {
        length = static_cast<int32_t>(n);
        const auto t0 = Clock::now();
        if (ZORStoreObject(conn, session, "ENU", "PUT", "lshost", "LIBDB", "SCHEMA", "TOKEN", "ITEM0001", &version,
                           "application/octet-stream", "2024-05-01-12.00.00.000001", &retention, nullptr, nullptr,
                           &length, object.c_str(), nullptr, nullptr, &coll, &rmCode, &replicas, nullptr, &checkin,
                           &third, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, &rc) != 0)
            std::abort();
        const auto t1 = Clock::now();
        ours += seconds(t0, t1);
        baseline += raw.copy();
        state.SetIterationTime(seconds(t0, t1));
        if (++count % 256 == 0) {  // keep the object-transaction list and the server's tables small
            state.PauseTiming();
            if (ZORBeginTran(conn, session, &rc) != 0) std::abort();
            state.ResumeTiming();
        }
    }
    state.counters["x_raw"] = ours > 0 ? baseline / ours : 0;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
    if (ZORLogoff(conn, session, &rc) != 0 || ZORDisconnect(conn, &rc) != 0) std::abort();
}
BENCHMARK(BM_Store)->Arg(1)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Retrieve(benchmark::State& state) {
    const size_t content = static_cast<size_t>(state.range(0)) << 20;
    const size_t n = content + static_cast<size_t>(zor::rm::kReplySize);
    zorrm::Server rm(quietServer());
    std::string reply = "HTTP/1.1 0 OK\r\nReason: 0\r\n";
    reply.resize(n, 'r');
    rm.inject(zorrm::Fault::canned(std::move(reply), -1));
    const std::string length = std::to_string(content);
    zor::rm::RequestText text("GET", "/zorrm/", "RETRIEVE", "lshost", "LIBDB", "SCHEMA", "TOKEN");
    text.key("&OBJNAME=", "OBJ000001.ITEM0001").key("&CONTENT-LENGTH=", length).endLine();

    std::unique_ptr<char[]> buffer(new char[n]);
    const std::string source(n, 'r');
    RawPeer raw(source.data(), buffer.get(), n, /*upstream=*/false);
    double ours = 0, baseline = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            zor::rm::Socket s;
            if (zor::rm::IsoSockClientConnect("127.0.0.1", rm.port(), s, zor::rm::kConnectRetries) != 0 ||
                zor::rm::IsoSockSendData(s, text.text().data(), text.text().size()) != 0 ||
                zor::rm::IsoSockRecv(s, buffer.get(), n, zor::rm::kReplyWaitMs) != 0)
                std::abort();
        }
        const auto t1 = Clock::now();
        ours += seconds(t0, t1);
        baseline += raw.copy();
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["x_raw"] = ours > 0 ? baseline / ours : 0;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_Retrieve)->Arg(1)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    benchmark::ConsoleReporter report;
    report.SetOutputStream(&std::cerr);
    report.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
