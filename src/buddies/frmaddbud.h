#pragma once

#include "platform/window.h"

namespace vexa {

class PopupMenu;
class PushButton;
class TextField;

// Adds a screen name to one of the groups of the buddy list.
class frmAddBud : public Window {
    Q_OBJECT
public:
    frmAddBud();

    PopupMenu *popCatz;
    TextField *EditField1;
    PushButton *btnAddFren;

    // Offers the groups known now, keeping the chosen one where it is still
    // there: a window opened before the first buddy list has none.
    void fillGroups();

protected:
    void eventOpen() override;

private:
    void btnAddFren_Action();
};

} // namespace vexa
