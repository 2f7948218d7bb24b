// The text box's context menu of every handler.
#include "panel/shell/base_handler.h"

// The popup menu arrives with the menu controls; until then a right click on a text box opens nothing.
BOOL CBaseHandler::OnTextBoxContextMenu(const std::u16string& name) { return FALSE; }

void CBaseHandler::DestroyTextBoxMenu() {}
