// Usage: kestrum-test-listener [port] [--ignore-term] [--count N]
// Listens on 127.0.0.1:port (0 = any free port), prints the port on a line of its own, then waits until its
// standard input closes. With --count, opens N listeners on free ports and prints the first one's port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The bound port, or -1.
int openListener(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        std::perror("listen");
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

int main(int argc, char **argv)
{
    int port = 0;
    int count = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ignore-term") == 0)
            std::signal(SIGTERM, SIG_IGN);
        else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else
            port = std::atoi(argv[i]);
    }
    if (count > 1) {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    int firstPort = -1;
    for (int n = 0; n < count; ++n) {
        const int bound = openListener(count > 1 ? 0 : port);
        if (bound < 0)
            return 1;
        if (n == 0)
            firstPort = bound;
    }
    std::printf("%d\n", firstPort);
    std::fflush(stdout);

    // Ends with its parent's stdin, so a crashed test leaves no listener behind.
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
