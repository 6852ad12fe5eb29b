// SPDX-License-Identifier: MIT
#include "port/process_exit.h"

namespace velkor {
namespace port {

namespace {

bool exiting = false;  // written by the one thread left

}  // namespace

void noteProcessExit() noexcept { exiting = true; }
bool processExiting() noexcept { return exiting; }

}  // namespace port
}  // namespace velkor
