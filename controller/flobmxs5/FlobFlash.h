// Following the controller's flash.
#pragma once

// Polls of the flash status, one a second, before the flash counts as failed (30 minutes).
const int kFlashPollLimit = 1800;

// Polls the flash status after the start until success or failure.
void FollowTheFlash();
