// The program's icon on its windows.
#pragma once

namespace tk {

// Gives every window the images the program carries under the resource
// folder :/icon, one per size and named by it (16.argb...), if it carries
// any: what window lists and frames show, installed or not.
void SetProgramIcon();

}  // namespace tk
