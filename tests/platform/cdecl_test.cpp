/*
 * Exercises cCDECL, which loads a shared library, finds a function in it by name and calls it with
 * a variable number of arguments. Each test has its own caller, and a library must be loaded
 * before CallFunc can get as far as a lookup. CallFunc reports trouble by raising an Error, which
 * Raised catches and returns for inspection, while DllLoad and DllUnload answer with a bool.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <velumor/platform/cCDECL.h>
#include <velumor/platform/library.h>
#include "tests/support/leak_check.h"
#include "tests/support/raised.h"

namespace velumor {
namespace {

using testing::Raised;

TEST(cCDECL, RaisesItsThreeErrorsWithExactNumbersAndTexts) {
  cCDECL caller;
  Error e = Raised([&] { caller.CallFunc(""); });
  EXPECT_EQ(e.Number(), static_cast<std::int32_t>(0x80040000u));
  EXPECT_EQ(e.Source(), "cCDECL");
  EXPECT_EQ(e.Description(), "DLL not loaded");

  ASSERT_TRUE(caller.DllLoad("zlib1.dll"));
  // Function names are case-sensitive: "CRC32" is not found, although "crc32" in the same library
  // is called below.
  e = Raised([&] { caller.CallFunc("CRC32", 0, 0, 0); });
  EXPECT_EQ(e.Number(), static_cast<std::int32_t>(0x80040001u));
  EXPECT_EQ(e.Source(), "cCDECL");
  EXPECT_EQ(e.Description(), "Failed to locate function: CRC32");

  // The parameter count is judged only once the function was found.
  e = Raised([&] { caller.CallFunc("nope", 1, 2, 3, 4, 5, 6); });
  EXPECT_EQ(e.Description(), "Failed to locate function: nope");
  e = Raised([&] { caller.CallFunc("crc32", 0, 0, 0, 0, 0, 0); });
  EXPECT_EQ(e.Number(), static_cast<std::int32_t>(0x80040002u));
  EXPECT_EQ(e.Source(), "cCDECL");
  EXPECT_EQ(e.Description(), "Too many parameters");
  // crc32 itself takes three arguments; for a null buffer zlib returns its initial CRC, which is
  // 0.
  EXPECT_EQ(caller.CallFunc("crc32", 0, 0, 0, 0, 0), 0);  // five are accepted

  // An argument that does not fit a slot is an overflow error.
  e = Raised([&] { caller.CallFunc("crc32", ~std::uint64_t{0}, 0, 0); });
  EXPECT_EQ(e.Number(), kErrOverflow);
}

TEST(cCDECL, CallsZlibWithAddressWideArguments) {
  cCDECL caller;
  ASSERT_TRUE(caller.DllLoad("zlib1.dll"));
  const std::string text = "123456789";
  // The cast keeps the low 32 bits, so the upper half of the wider result does not matter.
  // 0xCBF43926 is the standard CRC-32 check value for these nine digits.
  EXPECT_EQ(static_cast<std::uint32_t>(caller.CallFunc("crc32", 0, text.data(), text.size())), 0xCBF43926u);

  std::vector<std::uint8_t> packed(64);
  uLongf packedLength = packed.size();
  ASSERT_EQ(compress(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
  std::vector<char> unpacked(32, 0);
  // Goes in as the capacity, 32, and comes back as the unpacked size, 9; this works only if its
  // address reaches uncompress at full width.
  unsigned long unpackedLength = unpacked.size();
  const auto status = static_cast<std::int32_t>(
      caller.CallFunc("uncompress", unpacked.data(), &unpackedLength, packed.data(), packedLength));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(unpackedLength, text.size());
  EXPECT_EQ(std::string(unpacked.data(), unpackedLength), text);
}

TEST(cCDECL, CachesOneLookupUntilTheNameChangesOrTheLibraryIsLoadedAgain) {
  cCDECL caller;
  ASSERT_TRUE(caller.DllLoad("zlib1.dll"));
  caller.CallFunc("crc32", 0, 0, 0);
  caller.CallFunc("crc32", 0, 0, 0);
  EXPECT_EQ(caller.FunctionLookups(), 1);
  caller.CallFunc("adler32", 1, 0, 0);
  EXPECT_EQ(caller.FunctionLookups(), 2);
  // Loading even the same library again drops the cached address, so the unchanged name "adler32"
  // costs a third lookup.
  ASSERT_TRUE(caller.DllLoad("zlib1.dll"));
  caller.CallFunc("adler32", 1, 0, 0);
  EXPECT_EQ(caller.FunctionLookups(), 3);
}

TEST(cCDECL, LastErrorIsWhatTheCalledFunctionSet) {
  cCDECL caller;
  ASSERT_TRUE(caller.DllLoad("libc.so.6"));
  errno = EINVAL;
  EXPECT_EQ(static_cast<std::int32_t>(caller.CallFunc("close", -1)), -1);
  EXPECT_EQ(caller.LastError(), EBADF);
  // getpid does not fail and sets no errno, so reading 0 afterwards shows that this stale EINVAL
  // is not reported as the call's own error.
  errno = EINVAL;
  caller.CallFunc("getpid");
  EXPECT_EQ(caller.LastError(), 0);
}

TEST(cCDECL, LoadAndUnloadReportByResultAndLeakNothing) {
  // Taken outside the inner scope, so the caller's destructor has released the last library before
  // the comparison.
  testing::HandleSnapshot handles;
  {
    cCDECL caller;
    EXPECT_FALSE(caller.DllUnload());
    EXPECT_FALSE(caller.DllLoad("no-such-library.so"));
    ASSERT_TRUE(caller.DllLoad("zlib1.dll"));
    ASSERT_TRUE(caller.DllLoad("zlib.dll"));  // the first handle is released, not leaked
    EXPECT_TRUE(caller.DllUnload());
    EXPECT_FALSE(caller.DllUnload());
    EXPECT_EQ(Raised([&] { caller.CallFunc("crc32", 0, 0, 0); }).Description(), "DLL not loaded");
    ASSERT_TRUE(caller.DllLoad("zlib1.dll"));  // held until the object goes
  }
  handles.ExpectUnchanged("after cCDECL");
}

}  // namespace
}  // namespace velumor
