#pragma once
// The reasons loads and saves give for a false answer, made in one place so that every route
// words the same cause the same way.
#include <cstdint>
#include <string_view>

#include <velumor/decoders/cPNGparser.h>
#include <velumor/image/image_failure.h>
#include <velumor/platform/picture.h>

namespace velumor::failure {

inline FailureReason Ok() { return {}; }
inline FailureReason Because(ImageFailure code, std::string_view message) { return {code, std::string(message)}; }

// A file that could not be opened for reading; error is errno as the failed open left it.
FailureReason OpenFailure(std::string_view file, int error);
// A source too short to hold any picture we read.
FailureReason TooShort(std::int64_t bytes);
// What the decoders said: the PNG decoder's reason for data it recognised, and the picture
// loader's for the rest. The size limits' messages name the size the header declared.
FailureReason FromPng(PngFailure why, std::uint32_t declaredWidth = 0, std::uint32_t declaredHeight = 0);
FailureReason FromPictureLoader(platform::PictureFailure why);

}  // namespace velumor::failure
