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

protected:
    void eventOpen() override;

private:
    void btnAddFren_Action();
};

} // namespace vexa
