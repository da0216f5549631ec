#pragma once
// Whether a decrypted database is a camera list that may reach a device. A
// wrong key, a damaged encrypted file or a list cut short must not be
// packaged: the device would be erased for garbage or lose cameras in silence.
// The update, the start-up check and velmar-db all judge a list here.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

// Why `text` (a whole decrypted list) is no camera list text, or empty: a byte
// below 0x20 other than TAB, CR and LF before the zero bytes that pad the
// cipher's last block. One DOS end-of-file byte (0x1A) may end the text.
std::string FindBinaryData(std::string_view text);

// The list read line by line (camera_record_check.h for a line): a heading,
// then camera records; blank lines are passed over. The list must end with a
// line feed (before the cipher's padding and a DOS end-of-file byte): a list
// cut in the middle of a line is incomplete, whatever its last line holds.
struct CameraListLines {
    // The refusal: "line N: ..." for the first malformed line that is not the
    // last one, or "the database ends in the middle of line N: ..."; empty
    // when the list may be packaged.
    std::string error;
    // The line that refuses the list, 0 when none does.
    std::uint64_t errorLine = 0;
    // A malformed last line (a trailer) that is left out: "line N: ...".
    std::string notice;
    std::uint32_t records = 0;
    // The bytes of the text that hold the heading and the records: the trailer
    // and the cipher's padding lie behind.
    std::uint64_t recordBytes = 0;
};
CameraListLines CheckCameraListLines(std::string_view text);

// The whole verdict on a list: binary data, its lines, its end, and at least
// one camera record.
CameraListLines CheckCameraList(std::string_view text);

}  // namespace velmar
