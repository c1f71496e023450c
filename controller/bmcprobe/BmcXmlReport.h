// The XML report: five tables written into "BMCPROBE.xml" in the current directory.
#pragma once

unsigned short XML();
