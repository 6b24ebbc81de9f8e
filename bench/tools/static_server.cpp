// The baselines of the transfer benchmark: the least an HTTP server can do to send or take a
// file, so that a client's own cost can be told from the daemon's. A GET on 127.0.0.1:<port>
// gets the one file named on the command line with its Content-Length, sent by sendfile(2) or,
// with "copy", read and sent through a 256 KiB buffer; a POST has its body (Content-Length
// framed) read and thrown away. One connection at a time, each closed after its reply.
//   static_server <port> <file> [sendfile|copy]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool sendAll(int client, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(client, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the rest of a body of the request's Content-Length, `have` bytes of it already read.
void discardBody(int client, const std::string& request, std::size_t have) {
  std::size_t at = request.find("\r\nContent-Length:");
  if (at == std::string::npos) at = request.find("\r\ncontent-length:");
  long long left = at == std::string::npos ? 0 : std::atoll(request.c_str() + at + 17);
  left -= static_cast<long long>(have);
  static char buffer[1 << 20];
  while (left > 0) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    left -= n;
  }
  static const char kDone[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  sendAll(client, kDone, sizeof kDone - 1);
}

void serve(int client, const char* path, bool copy) {
  std::string request;
  char buffer[4096];
  std::size_t end;
  while ((end = request.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  if (request.starts_with("POST ")) {
    std::string head = request.substr(0, end + 2);
    if (head.find("Expect: 100-continue") != std::string::npos) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      sendAll(client, kContinue, sizeof kContinue - 1);
    }
    return discardBody(client, head, request.size() - end - 4);
  }
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    static const char kMissing[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    sendAll(client, kMissing, sizeof kMissing - 1);
    if (fd >= 0) ::close(fd);
    return;
  }
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(st.st_size) + "\r\n\r\n";
  if (sendAll(client, head.data(), head.size())) {
    if (copy) {
      static char chunk[256 << 10];
      ssize_t n;
      while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && sendAll(client, chunk, n)) {
      }
    } else {
      for (off_t offset = 0; offset < st.st_size;) {
        if (::sendfile(client, fd, &offset, static_cast<std::size_t>(st.st_size - offset)) <= 0)
          break;
      }
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  bool copy = argc == 4 && std::string(argv[3]) == "copy";
  if (argc < 3 || argc > 4 || (argc == 4 && !copy && std::string(argv[3]) != "sendfile")) {
    std::fprintf(stderr, "usage: %s <port> <file> [sendfile|copy]\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("static server on 127.0.0.1:%s sending %s\n", argv[1], argv[2]);
  std::fflush(stdout);
  for (;;) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    serve(client, argv[2], copy);
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
}
