// A UEFI BIOS image file and its volumes.
#pragma once

class CUefiFile {
public:
    // Counts the scan calls of the image model, for the traces only.
    static int s_nDebugStopIndex;
};
