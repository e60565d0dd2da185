// The socket exchange with a resource manager: one TCP connection per request, the request sent
// whole, a reply of a fixed length read back, the socket closed before the request returns.
//
//   rm::Socket socket;                                        // closed when it goes out of scope
//   if (rm::IsoSockClientConnect(host, port, socket, 5) != 0) return ZOR_RC_RM_CONNECT_FAILED;
//   if (rm::IsoSockSendData(socket, pieces) != 0) return ZOR_RC_RM_SEND_FAILED;
//   if (rm::IsoSockRecv(socket, reply, n, rm::kReplyWaitMs) != 0) return ZOR_RC_RM_REPLY_ERROR;
//
// A request goes out as up to three pieces that follow one another on the wire (its text up to the
// body, the body where it lies, a short text after it), so an object is never copied into the
// request. Sends never raise SIGPIPE; interrupted system calls are resumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zor {

// The request and reply of one exchange. The request is the text followed by the body and the
// tail; the body stays where it is (the caller's object, or the request's own file buffer).
struct _HTTPDATASTRUCT {
    char* pszHTTPSendDataStream;        // the request text up to the body
    int32_t lHTTPSendDataStreamLength;  // bytes of it that are sent
    const char* pBody;                  // the body, sent as it is (zero bytes included)
    size_t lBodyLength;
    const char* pszBodyTail;            // bytes sent after the body
    size_t lBodyTailLength;
    char* pszHTTPRecvDataStream;        // the reply buffer
    int32_t lHTTPRecvDataStreamLength;  // reply bytes to read, and the buffer's size
};

namespace rm {

// Bytes of a reply (a retrieval adds its content length).
constexpr int32_t kReplySize = 10000;
// The wait for reply data before each read, and the most one read asks for.
constexpr int32_t kReplyWaitMs = 12000;
constexpr size_t kMostPerRead = 70000;
// Attempts after the first when a connection is refused or times out.
constexpr unsigned kConnectRetries = 5;
// IsoSockClientConnect: a host name that does not resolve.
constexpr int16_t kHostUnknown = 16;

// A connected stream socket, closed once when the object goes (or by close()).
class Socket {
public:
    Socket() = default;
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    void close();

private:
    int fd_ = -1;
};

// One piece of a request on the wire.
struct Piece {
    const char* data;
    size_t size;
};

// 0 when the socket library is ready (always, on this platform), 1 otherwise.
int startup();
// 1 when the socket library started at the version the transport speaks, 0 otherwise.
int IsoSockInitSockets();

// Connects to `host` (only digits and dots: a dotted IPv4 address; otherwise a name, of which the
// first IPv4 address is taken) at `port`. A connection that is refused or times out is tried
// again at once with a fresh socket, at most `retries` more times. 0 when connected, else the
// error number of the last attempt (kHostUnknown for a name that does not resolve).
int16_t IsoSockClientConnect(const char* host, uint16_t port, Socket& socket, unsigned retries);

// Sends every byte of the pieces, in order. 0 when all were sent, 1 when a send failed (the peer
// closed or reset the connection, or another error). Writes "PacketLen = ", "nBytesSent = " and
// "nRet = " lines to standard output.
int16_t IsoSockSendData(const Socket& socket, std::span<const Piece> pieces);
int16_t IsoSockSendData(const Socket& socket, const char* packet, size_t length);

// Reads until exactly `length` bytes are in `buffer`, each read asking for what is missing but at
// most kMostPerRead bytes, after waiting at most `waitMs` (whole seconds of it; 0: no limit) for
// data. 0 when all arrived; -1 when the peer closed first, a read failed or the wait ran out.
int16_t IsoSockRecv(const Socket& socket, char* buffer, size_t length, int32_t waitMs);

// Closes a socket that is open.
void IsoSockClose(Socket& socket);

// Test seams. The wait before each read of every reply, in milliseconds as given (0: the request's
// own wait); and the connection attempts this thread has made (every socket that tried to connect).
void setReplyWaitForTesting(int32_t milliseconds);
uint64_t connectAttempts();

}  // namespace rm
}  // namespace zor
