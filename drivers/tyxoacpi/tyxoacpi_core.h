/*
 * Core of the ACPI companion driver: the _DSM function-mask rule, the
 * 24-byte request argument and the state read by qlttyxo_exists.
 */
#ifndef TYXOACPI_CORE_H
#define TYXOACPI_CORE_H

#include "../common/drvplat.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TYXOACPI_DSM_UUID "6AB81A65-1149-4c2b-B0EF-A83E13F282F0"
#define TYXOACPI_DSM_REVISION 0
#define TYXOACPI_FN_QUERY 0
#define TYXOACPI_FN_REQUEST 1
#define TYXOACPI_REQUEST_MASK (1ull << TYXOACPI_FN_REQUEST)
#define TYXOACPI_ARG_SIZE 24u
#define TYXOACPI_DEVICE_PATH "\\_SB.QVOB"

/* What the function-0 query of _DSM answered. */
enum tyxoacpi_answer_kind {
	TYXOACPI_ANSWER_NONE,
	TYXOACPI_ANSWER_INTEGER,
	TYXOACPI_ANSWER_BUFFER,
	TYXOACPI_ANSWER_OTHER
};

struct tyxoacpi_answer {
	enum tyxoacpi_answer_kind kind;
	drv_u64 integer;
	drv_u8 bytes[8]; /* the first bytes of a buffer answer */
	drv_u32 length; /* bytes of the buffer answer kept, at most 8 */
};

struct tyxoacpi_ops {
	void *ctx;
	/* Evaluate _DSM function 0 of the device (no argument) and describe the answer. */
	void (*query_functions)(void *ctx, void *device, struct tyxoacpi_answer *answer);
	/* Run function 1 with the argument buffer; 0, or a negative errno. */
	int (*run_request)(void *ctx, const drv_u8 arg[TYXOACPI_ARG_SIZE]);
};

struct tyxoacpi {
	const struct tyxoacpi_ops *ops;
	int qlttyxo_available;
};

/* True when bit 0 and every requested function bit are set; false for no functions. */
int tyxoacpi_mask_supports(drv_u64 mask, drv_u64 functions);
/* The function mask of an answer; 0 when it is neither an integer nor a non-empty buffer. */
int tyxoacpi_answer_mask(const struct tyxoacpi_answer *answer, drv_u64 *mask);
void tyxoacpi_pack_args(drv_u8 arg[TYXOACPI_ARG_SIZE], drv_u64 control, drv_u64 dataIn, drv_u64 dataOut);

void tyxoacpi_core_init(struct tyxoacpi *s, const struct tyxoacpi_ops *ops);
int tyxoacpi_core_add(struct tyxoacpi *s, void *device);
int tyxoacpi_core_remove(struct tyxoacpi *s, void *device);
int tyxoacpi_core_exists(const struct tyxoacpi *s);
/* 0 when the firmware ran the request, else the failure of the way there. */
int tyxoacpi_core_request(struct tyxoacpi *s, drv_u64 control, drv_u64 dataIn, drv_u64 dataOut);

#ifdef __cplusplus
}
#endif

#endif
