#pragma once

#include <QString>

/// Selects the visual style of that name (compared without regard to case) for every window of
/// the application. When there is none by that name and ShowErrorDialog is true, shows the
/// error box "Style '<name>' not found" first. Returns whether the style was selected.
bool TrySetStyle(QString const& Name, bool ShowErrorDialog);
