// The image the checks read and the transfer sends: a private copy of the
// image file's bytes, made when the image is first read, so that what is
// flashed is what was checked whatever happens at the path meanwhile.
#pragma once

#include <string>

// Copies the file at path into a new root-only folder. False when the file
// can't be opened (reason empty), changes while it is read, or the copy can't
// be made (reason set).
bool CheckedImageTake(const char* path, std::string& reason);
// The copy's path; empty when none was made.
const char* CheckedImagePath();
// The path still names the file that was copied, unchanged since (device,
// inode, size, modification and change time).
bool CheckedImageUnchanged(const char* path);
// Removes the copies that earlier runs left (killed, crashed); done at every
// start, also by a run that makes no copy.
void CheckedImageLeftoversClear();
// Removes the copy and its folder; safe to call more than once.
void CheckedImageRemove();
