#pragma once
// Whether a decrypted database is a camera list that may reach a device. A
// wrong key, a damaged encrypted file or a list cut short must not be
// packaged: the device would be erased for garbage or lose cameras in silence.
// The update, the start-up check and velmar-db all judge a list here.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

// Makes `text` (a whole decrypted list) read as a person reads it, in place
// and without changing where its bytes lie: a line end the reader does not
// take (a CR alone, U+0085, U+2028, U+2029) becomes a line feed, a minus sign
// that is not ASCII (U+2212, the dashes U+2010 to U+2014, U+FE63, U+FF0D and
// Windows' 0x96 and 0x97 outside UTF-8) becomes "-"; the bytes they free
// become blanks before it. A byte 0x85 outside UTF-8 is left: it is a line
// end in Latin-1 and an ellipsis in Windows text, and FindBinaryData refuses it.
void ReadLineEndsAndSigns(std::string& text);

// Why `text` (a whole decrypted list) is no camera list text, or empty: a byte
// below 0x20 other than TAB and LF, or a CR not before a LF, before the zero
// bytes that pad the cipher's last block; or what ReadLineEndsAndSigns would
// change, since the reader would take it otherwise. One DOS end-of-file byte
// (0x1A) may end the text. The reason names the line.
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

// The whole verdict on a list: binary data, its lines, its end, at least one
// camera record, and whether its package fits the device: every tile within
// the count an index entry holds, the whole package below the date block.
CameraListLines CheckCameraList(std::string_view text);

// ReadLineEndsAndSigns, then CheckCameraList: the verdict on the text that
// the reader is then given.
CameraListLines CheckCameraListText(std::string& text);

}  // namespace velmar
