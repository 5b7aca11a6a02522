// The grouped form the panes are laid out in: the kit's sections and rows,
// and a pane's page.
#pragma once

#include <QWidget>

#include "app/kit/form_kit.h"

namespace norvo::app_settings {

using app_kit::clearRows;
using app_kit::colouredLine;
using app_kit::FormSection;
using app_kit::labelColumn;
using app_kit::labelledRow;
using app_kit::linkButton;

// A pane's page: its title over its sections, in a scroll area of the
// window's content size.
QWidget* panePage(const QString& title, QWidget* content);

}  // namespace norvo::app_settings
