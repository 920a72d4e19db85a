// The product picture, drawn at any size: window icons, the tray icon and
// the wizard's start page.
#pragma once

#include <QPixmap>

QPixmap ProductPixmap(int size);
