// The one allocation in which the C face hands out a list of frames.
#ifndef VELKOR_SRC_C_API_FRAME_BLOCK_H_
#define VELKOR_SRC_C_API_FRAME_BLOCK_H_

#include "velkor.h"

namespace velkor {

// A VelkorFrames header, then the VelkorFrame array, then every frame's
// bytes, each followed by a NUL. Throws std::bad_alloc when memory runs out.
VelkorFrames* packFrames(const FrameList& frames);

// Releases a block from packFrames(); accepts null.
void freeFrames(VelkorFrames* block) noexcept;

}  // namespace velkor

#endif  // VELKOR_SRC_C_API_FRAME_BLOCK_H_
