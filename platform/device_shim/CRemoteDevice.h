// Descriptor side of a device whose driver runs in a simulator process: the
// connection is the descriptor, an ioctl is forwarded with the caller's
// effective group, and the simulator reaches the caller's memory through it.
#pragma once

// Connects to the socket named by the variable; PASS_THROUGH when the variable
// is not set or nobody listens; -1 with errno when the simulator refuses the open.
int RemoteDeviceOpen(const char* pszSocketVariable, const char* pszPath, int nFlags);
int RemoteDeviceIoctl(int fd, unsigned long ulRequest, void* pArg);
