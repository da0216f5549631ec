// The flag pictures are built into this library as Qt resources under
// /velmar/program/bitmaps/; this unit gives the library its object file.
namespace velmar {
extern const int kFirstFlagBitmap = 144;
}  // namespace velmar
