// The dialog templates are built into this library as Qt resources under
// /velmar/program/dialogs/; this unit gives the library its object file.
namespace velmar {
extern const int kDialogTemplateCount = 3;
}  // namespace velmar
