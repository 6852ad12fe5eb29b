// SPDX-License-Identifier: MIT
// The sizes and field offsets of the C face's structures that an MSVC-built
// host must see as velkor.dll (built by MinGW-w64) does: VELKOR_LAYOUT(name,
// value) once for each. Included by layout_probe.c and layout_check.c, which
// define VELKOR_LAYOUT first.
#include <stddef.h>

#include "velkor.h"

VELKOR_LAYOUT(status_size, sizeof(VelkorStatus))
VELKOR_LAYOUT(status_align, _Alignof(VelkorStatus))
VELKOR_LAYOUT(status_stored, offsetof(VelkorStatus, stored))
VELKOR_LAYOUT(status_capacity, offsetof(VelkorStatus, capacity))
VELKOR_LAYOUT(status_dropped, offsetof(VelkorStatus, dropped))
VELKOR_LAYOUT(status_recording, offsetof(VelkorStatus, recording))
VELKOR_LAYOUT(status_overflowed, offsetof(VelkorStatus, overflowed))
VELKOR_LAYOUT(status_forwarding, offsetof(VelkorStatus, forwarding))
VELKOR_LAYOUT(status_proxy_loaded, offsetof(VelkorStatus, proxy_loaded))
VELKOR_LAYOUT(status_proxy_ready, offsetof(VelkorStatus, proxy_ready))
VELKOR_LAYOUT(bool_size, sizeof(bool))
VELKOR_LAYOUT(frames_size, sizeof(VelkorFrames))
VELKOR_LAYOUT(frames_align, _Alignof(VelkorFrames))
VELKOR_LAYOUT(frames_count, offsetof(VelkorFrames, count))
VELKOR_LAYOUT(frames_frames, offsetof(VelkorFrames, frames))
VELKOR_LAYOUT(frame_size, sizeof(VelkorFrame))
VELKOR_LAYOUT(frame_align, _Alignof(VelkorFrame))
VELKOR_LAYOUT(frame_data, offsetof(VelkorFrame, data))
VELKOR_LAYOUT(frame_length, offsetof(VelkorFrame, length))
