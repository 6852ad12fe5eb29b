// SPDX-License-Identifier: MIT
// The intake: which records are frames, what text a frame stores, and
// bad input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "support/recording.h"
#include "velkor.h"

namespace {

using velkor_test::currentFrames;
using velkor_test::storeText;

// Recording must be on before a record is offered, or the intake drops it whatever its content.
// The switched-off state is tested outside this fixture, in IntakeSwitch.
class Intake : public testing::Test {
 protected:
  void SetUp() override { Velkor_enableStorage(true); }
};

struct FilterCase {
  std::int32_t kind;
  std::int32_t code;
  bool isFrame;
};

class IntakeFilter : public Intake, public testing::WithParamInterface<FilterCase> {};

TEST_P(IntakeFilter, KeepsKind3OrCode100Only) {
  storeText("payload", GetParam().kind, GetParam().code);
  EXPECT_EQ(currentFrames().size(), GetParam().isFrame ? 1u : 0u);
}

// Either match is enough, and both values are compared at full width. 3 + (1 << 16) is 65539,
// whose low 16 bits are 3, so a filter that narrowed the kind to 16 bits would wrongly accept it;
// the last case does the same for code 100.
INSTANTIATE_TEST_SUITE_P(
    Records, IntakeFilter,
    testing::Values(FilterCase{3, 0, true}, FilterCase{3, 1, true}, FilterCase{3, -1, true},
                    FilterCase{3, 100, true}, FilterCase{3, INT32_MIN, true}, FilterCase{0, 100, true},
                    FilterCase{1, 100, true}, FilterCase{-3, 100, true}, FilterCase{INT32_MAX, 100, true},
                    FilterCase{1, 1, false}, FilterCase{0, 0, false}, FilterCase{4, 99, false},
                    FilterCase{2, 101, false}, FilterCase{-3, -100, false},
                    FilterCase{3 + (1 << 16), 0, false}, FilterCase{0, 100 + (1 << 16), false}));

struct SplitCase {
  std::string record;
  std::string stored;
};

class IntakeSplit : public Intake, public testing::WithParamInterface<SplitCase> {};

TEST_P(IntakeSplit, StoresThirdOfExactlyThreeFieldsElseWholeText) {
  storeText(GetParam().record);
  const FrameList frames = currentFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], GetParam().stored);
}

// Runs of bars count as one separator, and bars at the ends add no field: "||a|||b||c||" has three
// fields and stores "c", while "a|b|" has two and is stored whole. A zero byte is ordinary data,
// so those cases give explicit lengths; in the last one each field is a single zero byte.
INSTANTIATE_TEST_SUITE_P(Texts, IntakeSplit,
                         testing::Values(SplitCase{"a|b|c", "c"}, SplitCase{"a||b|c", "c"},
                                         SplitCase{"|a|b|c|", "c"}, SplitCase{"||a|||b||c||", "c"},
                                         SplitCase{"a|b|c|", "c"},
                                         SplitCase{"SRC|TYPE|payload with spaces", "payload with spaces"},
                                         SplitCase{"a|b", "a|b"}, SplitCase{"a|b|", "a|b|"},
                                         SplitCase{"a|b|c|d", "a|b|c|d"}, SplitCase{"a|b|c|d|e", "a|b|c|d|e"},
                                         SplitCase{"|||", "|||"}, SplitCase{"|", "|"},
                                         SplitCase{"abc", "abc"}, SplitCase{"", ""},
                                         SplitCase{std::string("a\0b|c|d\0e", 9), std::string("d\0e", 3)},
                                         SplitCase{std::string("x\0y", 3), std::string("x\0y", 3)},
                                         SplitCase{std::string("\0|\0|\0", 5), std::string("\0", 1)}));

TEST_F(Intake, ReadsExactlyLengthBytes) {
  const char record[] = "a|b|c";  // only "a|b" is offered
  // Reading on to the terminator would find three fields and store "c". Within 3 bytes there are
  // two fields, so the text is stored whole.
  store(velkor_test::kFrameKind, 0, record, 3);
  const FrameList frames = currentFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], "a|b");
}

TEST_F(Intake, LargestRecordIsHandledLikeAnyOther) {
  const std::string whole(32767, 'x');
  // The prefix "src|type|" takes 9 bytes, which brings this record to exactly 32767, the largest
  // length a signed 16-bit value can hold. It must still be split, not stored whole.
  const std::string threeFields = "src|type|" + std::string(32767 - 9, 'y');
  storeText(whole);
  storeText(threeFields);
  const FrameList frames = currentFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], whole);
  EXPECT_EQ(frames[1], std::string(32767 - 9, 'y'));
}

TEST_F(Intake, EmptyRecordStoresOneEmptyFrameEvenWithNullData) {
  // With length 0 there is nothing to read, so null data is valid here and gives a frame; null
  // with a positive length is dropped.
  store(velkor_test::kFrameKind, 0, nullptr, 0);
  const FrameList frames = currentFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].empty());
}

TEST_F(Intake, BadLengthOrNullDataIsDroppedWithoutReading) {
  // An address that faults if read: the library must not touch it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a made-up address, on purpose
  const char* unreadable = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(8));
  // These records all carry the frame kind or the frame code, so the filter would let them through
  // and the drop must come from the length or pointer check.
  store(velkor_test::kFrameKind, 0, unreadable, -1);
  store(velkor_test::kFrameKind, 0, unreadable, INT16_MIN);
  store(0, velkor_test::kFrameCode, nullptr, 5);
  store(velkor_test::kFrameKind, 0, nullptr, INT16_MAX);
  EXPECT_TRUE(currentFrames().empty());
  // A good record is still kept afterwards, which shows that the empty store came from the
  // refusals and that they did not stop recording.
  storeText("after");
  EXPECT_EQ(currentFrames(), FrameList{"after"});
}

// Without the Intake fixture, recording is still off when the first record arrives. Switching it
// off later stops new records but leaves those already stored readable.
TEST(IntakeSwitch, RecordingOffStoresNothing) {
  storeText("a|b|c");
  EXPECT_TRUE(currentFrames().empty());
  Velkor_enableStorage(true);
  storeText("kept");
  Velkor_enableStorage(false);
  storeText("dropped");
  EXPECT_EQ(currentFrames(), FrameList{"kept"});
}

}  // namespace
