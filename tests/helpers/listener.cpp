// Usage: kestrum-test-listener [port] [--ignore-term] [--count N]
//        kestrum-test-listener --load LISTENERS FILES PROCESSES
//        kestrum-test-listener --control
//        kestrum-test-listener --supervise [PORT]
//        kestrum-test-listener --zombie-parent
// Listens on 127.0.0.1:port (0 = any free port), prints the port on a line of its own, then waits until its
// standard input closes. With --count, opens N listeners on free ports and prints the first one's port.
//
// --load spreads LISTENERS listeners and FILES other open files (the program's own file, pipes and Unix
// socket pairs) over PROCESSES processes, prints the first port once all are open, and ends them all when
// standard input closes.
//
// --control answers one line per command line on standard input:
//   listen4 PORT | listen6 PORT   a listener on loopback: "FD PORT", or "error ..."
//   close FD                      "ok"
//   rebind FD                     the listener moves from loopback to every address, same port and socket: "ok"
//   rename NAME                   the process's command name: "ok"
//   fork                          a worker holding copies of every descriptor, taking commands of its own: "PID"
//   to PID COMMAND                the command for that worker, which answers; "to PID exit" is answered "ok"
//                                 here once the worker has ended
//   give PID FD                   a copy of FD sent to that worker over a Unix socket: the worker answers
//                                 with its number there
//   exit                          ends the process once its workers have; no answer
// Standard input closing ends it the same way.
//
// --supervise [PORT] keeps a child listening on 127.0.0.1:PORT (0 = a free port, chosen once and kept) and starts
// a new one on the same port as soon as it dies, as a process manager that always restarts would. It prints
// "PORT CHILDPID" once the first child listens and again for each restart; the child's command name is "worker".
// Standard input closing ends the current child, then the supervisor.
//
// --zombie-parent forks a child listening on a free loopback port, prints "PORT CHILDPID" and never reaps it: a
// child that is killed stays a zombie until the parent ends, which it does when standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The listening descriptor and its port, or -1.
int openListener(int family, int port, int *bound)
{
    const int fd = ::socket(family, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto *address = reinterpret_cast<sockaddr_in6 *>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_loopback;
        address->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *address;
    } else {
        auto *address = reinterpret_cast<sockaddr_in *>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *address;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return -1;
    }
    length = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length);
    *bound = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                                      : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    return fd;
}

// Stops listening and binds the same socket to the wildcard address on the port it had, then listens again: the
// socket keeps its inode while its bound address changes. Works for a listener whose port the kernel chose.
bool rebindToAny(int fd)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return false;
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    if (::connect(fd, &unspecified, sizeof unspecified) != 0)
        return false;
    if (storage.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_addr = in6addr_any;
    else
        reinterpret_cast<sockaddr_in *>(&storage)->sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) == 0)
        return ::listen(fd, 16) == 0;
    // A port chosen by the caller stays bound: listen again where it was.
    const int error = errno;
    ::listen(fd, 16);
    errno = error;
    return false;
}

int openListener(int port)
{
    int bound = -1;
    if (openListener(AF_INET, port, &bound) < 0) {
        std::perror("listen");
        return -1;
    }
    return bound;
}

void raiseFileLimit()
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

void waitForEndOfInput()
{
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

// One process's share of the load: its listeners, then its other files. The first listener's port, or -1.
int openShare(int listeners, int files)
{
    int first = -1;
    for (int n = 0; n < listeners; ++n) {
        const int port = openListener(0);
        if (port < 0)
            return -1;
        if (n == 0)
            first = port;
    }
    for (int n = 0; n < files;) {
        int pair[2];
        switch (n % 4) {
        case 0:
        case 1:
            if (::open("/proc/self/exe", O_RDONLY) < 0)
                return -1;
            ++n;
            break;
        case 2:
            if (::pipe(pair) != 0)
                return -1;
            n += 2;
            break;
        default:
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
                return -1;
            n += 2;
            break;
        }
    }
    return first;
}

int runLoad(int listeners, int files, int processes)
{
    raiseFileLimit();
    int ready[2];
    if (processes < 1 || ::pipe(ready) != 0)
        return 1;
    const auto share = [processes](int total, int index) {
        return total / processes + (index < total % processes ? 1 : 0);
    };
    std::vector<pid_t> children;
    for (int index = 1; index < processes; ++index) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            const char state = openShare(share(listeners, index), share(files, index)) >= 0 ? '+' : '-';
            if (::write(ready[1], &state, 1) != 1)
                ::_exit(1);
            ::close(ready[1]);
            waitForEndOfInput();
            ::_exit(0);
        }
        if (child < 0)
            return 1;
        children.push_back(child);
    }
    ::close(ready[1]);
    const int port = openShare(share(listeners, 0), share(files, 0));
    bool complete = port >= 0;
    for (std::size_t n = 0; n < children.size(); ++n) {
        char state = '-';
        complete = ::read(ready[0], &state, 1) == 1 && state == '+' && complete;
    }
    std::printf("%d\n", complete ? port : -1);
    std::fflush(stdout);
    waitForEndOfInput();
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
    return complete ? 0 : 1;
}

void reply(const char *format, ...)
{
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    std::size_t size = std::min(static_cast<std::size_t>(length), sizeof line - 2);
    line[size++] = '\n';
    // One write: the workers share this pipe, and a line must not mix with another's.
    if (::write(STDOUT_FILENO, line, size) < 0)
        std::_Exit(1);
}

struct Worker
{
    pid_t pid;
    int commands; // the write end of its standard input
    int channel;  // a Unix socket to it, to hand it descriptors over
};

class Controller
{
public:
    int run()
    {
        std::string line;
        while (readLine(line)) {
            if (!handle(line))
                break;
        }
        for (const Worker &worker : m_workers) {
            ::close(worker.commands);
            ::close(worker.channel);
        }
        for (const Worker &worker : m_workers)
            ::waitpid(worker.pid, nullptr, 0);
        return 0;
    }

private:
    bool readLine(std::string &line)
    {
        for (;;) {
            const std::size_t end = m_input.find('\n');
            if (end != std::string::npos) {
                line = m_input.substr(0, end);
                m_input.erase(0, end + 1);
                return true;
            }
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            m_input.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // False once the process should end.
    bool handle(const std::string &line)
    {
        char word[16] = {};
        int number = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%15s %n", word, &used) < 1) {
            reply("error empty command");
            return true;
        }
        const std::string command = word;
        const char *rest = line.c_str() + used;
        if (command == "exit")
            return false;
        if ((command == "listen4" || command == "listen6") && std::sscanf(rest, "%d", &number) == 1) {
            int bound = -1;
            const int fd = openListener(command == "listen6" ? AF_INET6 : AF_INET, number, &bound);
            if (fd < 0)
                reply("error %s", std::strerror(errno));
            else
                reply("%d %d", fd, bound);
        } else if (command == "rebind" && std::sscanf(rest, "%d", &number) == 1) {
            if (rebindToAny(number))
                reply("ok");
            else
                reply("error %s", std::strerror(errno));
        } else if (command == "close" && std::sscanf(rest, "%d", &number) == 1) {
            ::close(number);
            reply("ok");
        } else if (command == "rename") {
            ::prctl(PR_SET_NAME, rest, 0, 0, 0);
            reply("ok");
        } else if (command == "fork") {
            forkWorker();
        } else if (command == "give" && std::sscanf(rest, "%d %d", &number, &used) == 2) {
            give(number, used);
        } else if (command == "take") {
            take();
        } else if (command == "to" && std::sscanf(rest, "%d %n", &number, &used) == 1) {
            forward(number, rest + used);
        } else {
            reply("error unknown command: %s", line.c_str());
        }
        return true;
    }

    void forkWorker()
    {
        int pipe[2];
        int channel[2];
        if (::pipe(pipe) != 0) {
            reply("error %s", std::strerror(errno));
            return;
        }
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) {
            reply("error %s", std::strerror(errno));
            ::close(pipe[0]);
            ::close(pipe[1]);
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipe[0], STDIN_FILENO);
            ::close(pipe[0]);
            ::close(pipe[1]);
            ::close(channel[0]);
            for (const Worker &worker : m_workers) {
                ::close(worker.commands);
                ::close(worker.channel);
            }
            if (m_channel >= 0)
                ::close(m_channel);
            m_channel = channel[1];
            m_workers.clear();
            m_input.clear();
            return;
        }
        ::close(pipe[0]);
        ::close(channel[1]);
        if (child < 0) {
            ::close(pipe[1]);
            ::close(channel[0]);
            reply("error %s", std::strerror(errno));
            return;
        }
        m_workers.push_back({child, pipe[1], channel[0]});
        reply("%d", static_cast<int>(child));
    }

    // Hands a copy of descriptor `fd` to worker `pid`, which answers with its number there; the sender keeps
    // its own copy.
    void give(pid_t pid, int fd)
    {
        const auto worker = std::find_if(m_workers.begin(), m_workers.end(),
                                         [pid](const Worker &w) { return w.pid == pid; });
        if (worker == m_workers.end()) {
            reply("error no worker %d", static_cast<int>(pid));
            return;
        }
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        if (::sendmsg(worker->channel, &message, 0) != 1) {
            reply("error %s", std::strerror(errno));
            return;
        }
        forward(pid, "take");
    }

    void take()
    {
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const cmsghdr *header = m_channel >= 0 && ::recvmsg(m_channel, &message, MSG_CMSG_CLOEXEC) == 1
                                    ? CMSG_FIRSTHDR(&message)
                                    : nullptr;
        if (!header || header->cmsg_type != SCM_RIGHTS) {
            reply("error nothing to take");
            return;
        }
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        reply("%d", fd);
    }

    void forward(pid_t pid, const std::string &command)
    {
        auto worker = m_workers.begin();
        while (worker != m_workers.end() && worker->pid != pid)
            ++worker;
        if (worker == m_workers.end()) {
            reply("error no worker %d", static_cast<int>(pid));
            return;
        }
        const std::string line = command + "\n";
        if (::write(worker->commands, line.data(), line.size()) < 0) {
            reply("error %s", std::strerror(errno));
            return;
        }
        if (command.rfind("exit", 0) == 0) {
            ::close(worker->commands);
            ::waitpid(worker->pid, nullptr, 0);
            m_workers.erase(worker);
            reply("ok");
        }
    }

    std::vector<Worker> m_workers;
    std::string m_input;
    int m_channel = -1; // a worker's end of its channel to the process that forked it
};

// The supervisor's SIGCHLD handler writes here; its loop waits on the other end beside standard input.
int childEnded[2] = {-1, -1};

// Ends the calling child when the process that forked it ends, also when that one is killed outright.
void endWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != parent)
        ::_exit(0);
}

// Forks a child that listens on loopback and waits for the end of standard input. Its pid, with the port it
// listens on in *bound once it does; -1 when it could not listen.
pid_t forkListener(int port, const char *name, int *bound)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        endWithParent(parent);
        ::signal(SIGCHLD, SIG_DFL);
        for (int &end : childEnded) {
            if (end >= 0)
                ::close(end);
            end = -1;
        }
        if (name)
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
        int listening = -1;
        // The port a killed child held is free again once the kernel closed its socket, before the parent hears.
        if (openListener(AF_INET, port, &listening) < 0)
            listening = -1;
        if (::write(ready[1], &listening, sizeof listening) != sizeof listening || listening < 0)
            ::_exit(1);
        ::close(ready[1]);
        waitForEndOfInput();
        ::_exit(0);
    }
    ::close(ready[1]);
    int listening = -1;
    const bool answered = child > 0 && ::read(ready[0], &listening, sizeof listening) == sizeof listening;
    ::close(ready[0]);
    if (child > 0 && (!answered || listening < 0)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::fprintf(stderr, "listen: could not listen on port %d\n", port);
        return -1;
    }
    *bound = listening;
    return child;
}

void noteChildEnded(int)
{
    const int error = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(childEnded[1], &byte, 1);
    errno = error;
}

int runSupervisor(int port)
{
    if (::pipe2(childEnded, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction action{};
    action.sa_handler = noteChildEnded;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    // A reader gone away must not end the supervisor before it has ended its child.
    ::signal(SIGPIPE, SIG_IGN);

    pid_t child = forkListener(port, "worker", &port);
    if (child < 0)
        return 1;
    reply("%d %d", port, static_cast<int>(child));

    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {childEnded[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The end of input wins over a child that ended with it: that one is not started again.
        if (watched[0].revents != 0) {
            char buffer[64];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                break;
        }
        if (watched[1].revents == 0)
            continue;
        char drained[64];
        while (::read(childEnded[0], drained, sizeof drained) > 0) {
        }
        if (::waitpid(child, nullptr, WNOHANG) != child)
            continue;
        child = forkListener(port, "worker", &port);
        if (child < 0)
            return 1;
        reply("%d %d", port, static_cast<int>(child));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return 0;
}

int runZombieParent()
{
    // An ignored SIGCHLD (which a parent may hand down across exec) would have the kernel reap the child at once.
    ::signal(SIGCHLD, SIG_DFL);
    int port = -1;
    const pid_t child = forkListener(0, nullptr, &port);
    if (child < 0)
        return 1;
    reply("%d %d", port, static_cast<int>(child));
    waitForEndOfInput();
    return 0;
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
        else if (std::strcmp(argv[i], "--control") == 0)
            return Controller().run();
        else if (std::strcmp(argv[i], "--supervise") == 0)
            return runSupervisor(i + 1 < argc ? std::atoi(argv[i + 1]) : 0);
        else if (std::strcmp(argv[i], "--zombie-parent") == 0)
            return runZombieParent();
        else if (std::strcmp(argv[i], "--load") == 0 && i + 3 < argc)
            return runLoad(std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3]));
        else
            port = std::atoi(argv[i]);
    }
    if (count > 1)
        raiseFileLimit();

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
    waitForEndOfInput();
    return 0;
}
