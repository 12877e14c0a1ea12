/*
 * Records the first SIGINT or SIGTERM in a flag and restores the default handlers, so a second
 * signal ends the process.
 */
#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace marlinctl {

namespace {

std::atomic<bool> asked{false};

void onInterrupt(int)
{
    asked = true;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

}  // namespace

void catchInterrupt()
{
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool interrupted()
{
    return asked;
}

}  // namespace marlinctl
