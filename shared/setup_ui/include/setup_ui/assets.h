// The setup screen's document and style sheet, built into the program.
#pragma once

namespace setup_ui::assets {

extern const char* const kDocumentRml;
extern const char* const kDocumentRcss;

}  // namespace setup_ui::assets
