// FreeImage's reading procedures over the worker's input, against the bytes
// of the file read directly.
#include "cli/worker/input_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

class InputReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(7);
    bytes_.resize(20000);
    for (char& byte : bytes_) byte = static_cast<char>(random());
    int descriptor = memfd_create("input", MFD_CLOEXEC);
    ASSERT_EQ(write(descriptor, bytes_.data(), bytes_.size()), static_cast<ssize_t>(bytes_.size()));
    StartInputReader(descriptor, &reader_);
    io_ = InputIO();
  }

  std::string bytes_;
  InputReader reader_;
  FreeImageIO io_;
};

TEST_F(InputReaderTest, ReadsSeeksAndTellsAsTheStandardStreamDoes) {
  // Reads of every size around the buffer's and the kept reads', at places
  // chosen at random, many of them again, and across the end of the file.
  std::mt19937 random(11);
  std::vector<long> places;
  for (int k = 0; k < 40; ++k) places.push_back(static_cast<long>(random() % 20100));
  for (int round = 0; round < 3000; ++round) {
    long place = places[random() % places.size()] + static_cast<long>(random() % 3);
    unsigned size = 1 + random() % 4;
    unsigned count = 1 + random() % (round % 3 == 0 ? 600 : 4);
    ASSERT_EQ(io_.seek_proc(&reader_, place, SEEK_SET), 0);
    ASSERT_EQ(io_.tell_proc(&reader_), place);
    std::vector<char> got(size_t{size} * count, '\0');
    unsigned items = io_.read_proc(got.data(), size, count, &reader_);
    size_t available = place < 20000 ? static_cast<size_t>(20000 - place) : 0;
    size_t bytes = std::min(available, got.size());
    ASSERT_EQ(items, bytes / size) << "at " << place << ", " << count << " of " << size;
    ASSERT_EQ(std::string(got.data(), bytes), bytes_.substr(std::min<size_t>(place, 20000), bytes))
        << "at " << place;
    ASSERT_EQ(io_.tell_proc(&reader_), place + static_cast<long>(bytes));
  }
}

TEST_F(InputReaderTest, SeeksFromEachOriginAndRefusesToGoBeforeTheStart) {
  const struct {
    long offset;
    int origin;
    int result;
    long place;  // afterwards
  } cases[] = {
      {100, SEEK_SET, 0, 100},      {-40, SEEK_CUR, 0, 60},        {-10, SEEK_END, 0, 19990},
      {50, SEEK_END, 0, 20050},     {-30000, SEEK_END, -1, 20050}, {-1, SEEK_SET, -1, 20050},
      {5, SEEK_CUR + 7, -1, 20050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
    EXPECT_EQ(io_.seek_proc(&reader_, c.offset, c.origin), c.result);
    EXPECT_EQ(io_.tell_proc(&reader_), c.place);
  }
  char byte = 0;
  EXPECT_EQ(io_.read_proc(&byte, 1, 1, &reader_), 0u);
  EXPECT_EQ(io_.write_proc(&byte, 1, 1, &reader_), 0u);
}

TEST_F(InputReaderTest, APatchShowsItsBytesInEveryReadOverItAndTheFileAgainOnceLifted) {
  // Reads around the patch, kept and buffered ones among them, read once
  // before it is laid so that what was kept of the file cannot show through.
  const uint8_t patch[4] = {0xde, 0xad, 0xbe, 0xef};
  const long place = 5000;
  std::string patched = bytes_;
  patched.replace(place, 4, reinterpret_cast<const char*>(patch), 4);
  for (int round = 0; round < 3; ++round) {
    if (round == 1) PatchInput(&reader_, place, patch, 4);
    if (round == 2) PatchInput(&reader_, 0, nullptr, 0);
    const std::string& expected = round == 1 ? patched : bytes_;
    for (long from = place - 9; from <= place + 5; ++from) {
      for (unsigned size : {1u, 2u, 4u, 8u, 12u, 600u}) {
        ASSERT_EQ(io_.seek_proc(&reader_, from, SEEK_SET), 0);
        std::vector<char> got(size);
        ASSERT_EQ(io_.read_proc(got.data(), size, 1, &reader_), 1u);
        ASSERT_EQ(std::string(got.data(), size), expected.substr(static_cast<size_t>(from), size))
            << "round " << round << ", " << size << " bytes at " << from;
      }
    }
  }
}

}  // namespace
