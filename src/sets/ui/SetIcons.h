#pragma once
// The icon strips of the groups and sets dialog, drawn once in code (16 × 16 images):
// strip 28019 of the group tree (image 2 a group, 3 a selected group, 4 a set, 5 a selected
// set; 0 and 1 are the strip's unused leading images) and strip 1004 of the sensor list
// (image 0 a sensor shown as a graph, 1 one shown as a value bar).
// Threads: the user-interface thread only.
#include <QIcon>
#include <QImage>

namespace tarvix::sets::ui {

inline constexpr int kTreeIconStrip = 28019;
inline constexpr int kSensorIconStrip = 1004;
inline constexpr int kStripImageSize = 16;

// Image index of a strip; a null image for anything else.
QImage StripImage(int strip, int index);

// A tree item's icon: its normal image, and the next one while selected.
QIcon TreeItemIcon(bool set);
// A sensor line's icon by its shown flag.
QIcon SensorIcon(bool shown);

}  // namespace tarvix::sets::ui
