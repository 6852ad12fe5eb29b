// SPDX-License-Identifier: MIT
// The one allocation in which the C face hands out a list of frames.
#ifndef VELKOR_SRC_C_API_FRAME_BLOCK_H_
#define VELKOR_SRC_C_API_FRAME_BLOCK_H_

#include <cstddef>
#include <vector>

#include "recorder/ticket_intake.h"
#include "velkor.h"

namespace velkor {

// A VelkorFrames header, then the VelkorFrame array, then every frame's
// bytes, each followed by a NUL. Throws std::bad_alloc when memory runs out.
VelkorFrames* packFrames(const FrameList& frames);

// A block with room for `count` frames holding `bytes` bytes in all, with
// nothing in it yet. Throws std::bad_alloc when memory runs out.
VelkorFrames* allocateFrames(std::size_t count, std::size_t bytes);

// Copies `frames` into a block from allocateFrames() with room for them.
void fillFrames(VelkorFrames* block, const FrameList& frames) noexcept;

// Releases a block from packFrames() or allocateFrames(); accepts null.
void freeFrames(VelkorFrames* block) noexcept;

// The same for records: a VelkorRecords header, the VelkorRecord array, the
// bytes.
VelkorRecords* allocateRecords(std::size_t count, std::size_t bytes);
void fillRecords(VelkorRecords* block, const FrameList& frames, const std::vector<FrameMeta>& meta) noexcept;
void freeRecords(VelkorRecords* block) noexcept;

}  // namespace velkor

#endif  // VELKOR_SRC_C_API_FRAME_BLOCK_H_
