/* Functions of the ACPI companion that vahtyxo binds with symbol_get. */
#ifndef QLTTYXO_H
#define QLTTYXO_H

#include <linux/types.h>

struct qlttyxo_window {
	u64 base;
	u32 size;
};

int qlttyxo_exists(void);
/* 0 when the firmware ran the request; negative when it could not be reached. */
int qlttyxo(u64 control, u64 dataIn, u64 dataOut);
/* A firmware-reserved window for request buffers, or null (not exported here). */
const struct qlttyxo_window *qlttyxo_reservation(void);

#endif
