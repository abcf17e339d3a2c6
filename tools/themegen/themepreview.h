// A magnified contact sheet of the pictures, for looking at the artwork while it is designed.
#pragma once

#include "themeart.h"

namespace themeart {

QImage contactSheet(const QList<Picture> &pictures, const QList<QImage> &loadingFrames);

} // namespace themeart
