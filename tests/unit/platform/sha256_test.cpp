/*
 * Checks SHA-256 digests against fixed hex strings, and the form of 128-bit random ids. One helper
 * feeds a list of pieces to a single hash object and returns its hex digest, so the same message
 * can be tried whole and split.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/random_id.h"

namespace {

std::string digestOf(const std::vector<std::string_view>& pieces) {
  auto hash = Sha256::create();
  EXPECT_TRUE(hash) << hash.error().text;
  // An empty list makes no update call, which gives the digest of the empty message. An empty
  // piece adds nothing, so "a", "", "bc" must hash like "abc".
  for (std::string_view piece : pieces) hash->update(std::span<const char>(piece.data(), piece.size()));
  return hash->hexDigest();
}

TEST(Sha256, KnownDigestsWhateverThePieces) {
  struct Case {
    std::vector<std::string_view> pieces;
    std::string_view want;
  };
  // The last message is 56 bytes long: with the padding byte and the 8-byte length it needs 65, so
  // it spills into a second 64-byte block.
  const std::vector<Case> cases = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "", "bc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"},
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) EXPECT_EQ(digestOf(c.pieces), c.want);
}

TEST(RandomId, ThirtyTwoLowercaseHexDigitsNeverRepeated) {
  auto first = randomId128();
  auto second = randomId128();
  // ASSERT ends the test here on failure, before the values are dereferenced below.
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_NE(*first, *second);
}

}  // namespace
