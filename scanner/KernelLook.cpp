#include "scanner/KernelLook.h"

#include "platform/ProcessTable.h"

#include <utility>

KernelLooker::KernelLooker(SockDiag::Opener opener)
    : m_opener(std::move(opener))
    , m_sockDiag([this] {
        const int socket = m_opener ? m_opener() : -1;
        m_openRefused = socket < 0;
        return socket;
    })
{
}

KernelLook KernelLooker::take()
{
    KernelLook look;
    // Processes first: one that starts after this read is new to the next look, whatever it holds by then.
    look.processes = processDirectories();
    m_openRefused = false;
    look.listening = m_sockDiag.listening();
    if (!look.listening) {
        look.dumpError = m_sockDiag.lastError();
        look.socketRefused = m_openRefused;
    }
    return look;
}
