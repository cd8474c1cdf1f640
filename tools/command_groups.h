#pragma once
// Each group of commands lives in its own file and adds its entries to the tool's table here.
#include <vector>

#include "tools/cli.h"

namespace velumor::tool {

void AddInfoCommands(std::vector<CommandDef>& commands);  // caps, info, pixel-level dumps, convert
void AddEditCommands(std::vector<CommandDef>& commands);    // geometry and effects: FILE to OUT
void AddClipboardCommands(std::vector<CommandDef>& commands);  // pasted
void AddDemoCommand(std::vector<CommandDef>& commands);

}  // namespace velumor::tool
