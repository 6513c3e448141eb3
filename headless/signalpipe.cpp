/*
 * Carries signal numbers from the handler to ordinary code. install() makes the non-blocking pair
 * before it registers the handler, which writes to pair[1]; take() reads from pair[0].
 */
#include "headless/signalpipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int pair[2] = {-1, -1};

void onSignal(int number)
{
    // The interrupted code may be about to read errno, which the write can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe drops the byte: a signal already waits to be taken.
    (void)!::write(pair[1], &byte, 1);
    errno = saved;
}
} // namespace

int SignalPipe::install()
{
    if (pair[0] >= 0)
        return pair[0];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
    return pair[0];
}

int SignalPipe::take()
{
    unsigned char byte = 0;
    // With nothing waiting the read fails instead of blocking, and the result is 0.
    return ::read(pair[0], &byte, 1) == 1 ? byte : 0;
}
