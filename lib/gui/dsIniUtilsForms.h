#pragma once
// dsIniUtils, console part: a window's position, size and maximized state as
// the form placement value "Left|Top|Right|Bottom|Maximized" (e.g.
// 120|80|1020|680|0), kept in section "FormPlacement" of an ini file under
// the window's object name. The rectangle is the window's inner area (its
// geometry without the frame) both ways: a window manager may not have told
// the frame yet when the value is applied, and a frame position stored but an
// inner one restored would move the window by the frame at every start.

#include <QSize>
#include <string>

class QWidget;

namespace ds {

// The placement value of Form: Left, Top, Left + Width, Top + Height and "1"
// when shown maximized (not minimized), else "0".
std::string GetFormPlacement(const QWidget* Form);

// Applies a placement value against the primary screen's size. Left/Top are
// applied when > 0 and below the screen's width/height; Width = third field
// minus the current Left, Height = fourth minus the current Top, when > 0 and
// below the screen's size; a final 1 maximizes. A missing or bad field ends
// the reading silently, keeping what was applied. ";" counts as "|". Never raises.
void SetFormPlacement(QWidget* Form, const std::string& Text);
// As above, against a given screen size.
void SetFormPlacement(QWidget* Form, const std::string& Text, QSize Screen);

// SetFormPlacement with the value under the form's name in section "FormPlacement".
void LoadFormPlacement(QWidget* Form, const std::string& IniFile);
// Writes GetFormPlacement under the form's name in section "FormPlacement";
// true when written.
bool SaveFormPlacement(const QWidget* Form, const std::string& IniFile);

}  // namespace ds
