#include "platform/http/io_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace http {
namespace {

struct Block {
  unsigned char* data;
  std::size_t size;
};

// Allocates blocks of `sizes` on a thread of its own, in an IoMemoryScope
// when `scoped`, and fills each with a pattern of its own.
std::vector<Block> allocateOnThread(const std::vector<std::size_t>& sizes, bool scoped) {
  std::vector<Block> blocks;
  blocks.reserve(sizes.size());
  std::thread([&] {
    std::vector<Block> made;
    made.reserve(sizes.size());  // outside the scope: only the blocks count
    {
      std::optional<IoMemoryScope> scope;
      if (scoped) scope.emplace();
      for (std::size_t size : sizes) {
        made.push_back({static_cast<unsigned char*>(::operator new(size)), size});
      }
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
      std::memset(made[i].data, static_cast<int>(i % 251), made[i].size);
    }
    blocks = std::move(made);
  }).join();
  return blocks;
}

// Frees `blocks` on the calling thread after checking that no other block
// overwrote them.
void checkAndFree(const std::vector<Block>& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (std::size_t j = 0; j < blocks[i].size; ++j) {
      ASSERT_EQ(blocks[i].data[j], i % 251) << "block " << i << " of " << blocks[i].size;
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i].data) % 16, 0u);
  }
  for (const Block& block : blocks) ::operator delete(block.data);
}

TEST(IoMemory, ServesSmallBlocksOfScopedThreadsAndTakesThemBackAnywhere) {
  if (!IoMemoryEnabled()) GTEST_SKIP() << "the pool is off here";
  const IoMemoryStats before = GetIoMemoryStats();
  const std::vector<std::size_t> small = {1, 16, 17, 100, 168, 256, 257, 600, 1000, 1024};
  auto pooled = allocateOnThread(small, true);
  EXPECT_EQ(GetIoMemoryStats().blocks, before.blocks + small.size());

  // Larger blocks, and any block of a thread outside a scope, come from the heap.
  auto heap = allocateOnThread({1025, 4096, 100000}, true);
  auto unscoped = allocateOnThread({16, 168, 1024}, false);
  EXPECT_EQ(GetIoMemoryStats().blocks, before.blocks + small.size());

  checkAndFree(pooled);
  checkAndFree(heap);
  checkAndFree(unscoped);
  const IoMemoryStats after = GetIoMemoryStats();
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.pages_in_use, before.pages_in_use);
}

TEST(IoMemory, GivesPagesBackOnceTheirBlocksAreFree) {
  if (!IoMemoryEnabled()) GTEST_SKIP() << "the pool is off here";
  const IoMemoryStats before = GetIoMemoryStats();
  // What 3,000 connections might leave: blocks of a few sizes, interleaved.
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 3000; ++i) sizes.insert(sizes.end(), {168, 48, 600, 360});
  auto blocks = allocateOnThread(sizes, true);
  const IoMemoryStats held = GetIoMemoryStats();
  EXPECT_GT(held.pages_in_use, before.pages_in_use + 500);

  // Blocks freed in another order than they were made.
  std::vector<Block> odd;
  std::vector<Block> even;
  for (std::size_t i = 0; i < blocks.size(); ++i) (i % 2 ? odd : even).push_back(blocks[i]);
  for (const Block& block : odd) ::operator delete(block.data);
  for (const Block& block : even) ::operator delete(block.data);
  const IoMemoryStats after = GetIoMemoryStats();
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.pages_in_use, before.pages_in_use);
  EXPECT_LE(after.pages_cached, 32u);

  // Pages handed back serve new blocks as well as fresh ones did.
  checkAndFree(allocateOnThread(sizes, true));
  EXPECT_EQ(GetIoMemoryStats().blocks, before.blocks);
}

TEST(IoMemory, NestedScopesRestoreTheOuterOne) {
  if (!IoMemoryEnabled()) GTEST_SKIP() << "the pool is off here";
  std::thread([] {
    const std::size_t before = GetIoMemoryStats().blocks;
    IoMemoryScope outer;
    { IoMemoryScope inner; }
    void* block = ::operator new(64);
    EXPECT_EQ(GetIoMemoryStats().blocks, before + 1);
    ::operator delete(block);
  }).join();
}

}  // namespace
}  // namespace http
