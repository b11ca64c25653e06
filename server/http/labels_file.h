// The --labels file: the lines' names as JSON (json_text.h, LabelsJson),
// read at start and written back by PUT /api/labels.
#pragma once

#include <string>

#include "panel_notes.h"

namespace tobrelio_server {

// The names in `file`; a file that does not exist yet holds none (the
// first save makes it). False and `why` when it cannot be read or is not
// valid.
bool LoadLabels(const std::string &file, Labels *labels, std::string *why);

// Writes the names to a file beside `file` and renames it over `file`, so
// that a reader, or a crash, finds the old names or the new, never a part.
bool SaveLabels(const std::string &file, const Labels &labels, std::string *why);

}  // namespace tobrelio_server
