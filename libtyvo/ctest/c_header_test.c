/* Compiles the library's C header as C11 and checks the record layouts that callers rely on:
 * field order and types with the platform's natural alignment. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "libtyvo/include/tyvo.h"

/* The pointer size, 4 or 8, from which every pointer-dependent offset below is derived. */
#define P sizeof(void*)

/* Fields in declaration order with natural alignment: each offset follows from the ones
 * before, so a swapped or retyped field moves an offset. */
_Static_assert(offsetof(TrapReason, machine_on) == 0, "");
/* Four one-byte flags packed with no padding. */
_Static_assert(offsetof(TrapReason, machine_off) == 1, "");
_Static_assert(offsetof(TrapReason, samples_ready) == 2, "");
_Static_assert(offsetof(TrapReason, log_events_ready) == 3, "");
_Static_assert(sizeof(TrapReason) == 4, "");

/* Three one-byte fields; any wider field would push sizeof past 3. */
_Static_assert(offsetof(SensorInfo, num) == 0, "");
_Static_assert(offsetof(SensorInfo, sensor_type) == 1, "");
_Static_assert(offsetof(SensorInfo, axis) == 2, "");
_Static_assert(sizeof(SensorInfo) == 3, "");

_Static_assert(offsetof(Revision, name) == 0, "");
/* Each field fills one pointer-sized slot; on a 64-bit build that gives offsets 0, 8 and 16 and a
   size of 24. */
_Static_assert(offsetof(Revision, hw_revision) == P, "");
_Static_assert(offsetof(Revision, fw_version) == 2 * P, "");
_Static_assert(sizeof(Revision) == 3 * P, "");

_Static_assert(offsetof(EndpointInfo, uuid) == 0, "");
/* uuid_length also starts on a P boundary, as does sensors_length, so each field takes a full slot
   and the record is exactly eight slots. */
_Static_assert(offsetof(EndpointInfo, uuid_length) == P, "");
_Static_assert(offsetof(EndpointInfo, name) == 2 * P, "");
_Static_assert(offsetof(EndpointInfo, endpoint_type) == 3 * P, "");
_Static_assert(offsetof(EndpointInfo, revision) == 4 * P, "");
_Static_assert(offsetof(EndpointInfo, sensors) == 5 * P, "");
_Static_assert(offsetof(EndpointInfo, sensors_length) == 6 * P, "");
_Static_assert(offsetof(EndpointInfo, driver_version) == 7 * P, "");
_Static_assert(sizeof(EndpointInfo) == 8 * P, "");

_Static_assert(offsetof(EndpointStatus, battery_mv) == 0, "");
/* Three 4-byte fields with no gaps. */
_Static_assert(offsetof(EndpointStatus, uptime_sec) == 4, "");
_Static_assert(offsetof(EndpointStatus, temperature) == 8, "");
_Static_assert(sizeof(EndpointStatus) == 12, "");

_Static_assert(offsetof(EndpointCfgResult, result) == 0, "");
_Static_assert(offsetof(EndpointCfgResult, result_length) == P, "");
/* result_length is one byte wide: status follows right after it, at 9 on a 64-bit build, and the
   record pads out to 16. */
_Static_assert(offsetof(EndpointCfgResult, status) == P + 1, "");
_Static_assert(sizeof(EndpointCfgResult) == 2 * P, "");

_Static_assert(offsetof(Sample, timestamp) == 0, "");
_Static_assert(offsetof(Sample, sensor) == 8, "");
_Static_assert(offsetof(Sample, freq) == 12, "");
_Static_assert(offsetof(Sample, temperature_celsius) == 16, "");
/* overflow and underrun are one byte each, which the sizeof(bool) check below pins down. */
_Static_assert(offsetof(Sample, overflow) == 20, "");
_Static_assert(offsetof(Sample, underrun) == 21, "");
_Static_assert(offsetof(Sample, status) == 22, "");
/* 24 is a multiple of both 4 and 8, so data needs no padding on either build. */
_Static_assert(offsetof(Sample, data) == 24, "");
_Static_assert(offsetof(Sample, data_length) == 24 + P, "");
_Static_assert(sizeof(bool) == 1, "");

_Static_assert(offsetof(WorkMode, work_mode) == 0, "");
/* work_mode takes the first two bytes and status ends the four-byte record. */
_Static_assert(offsetof(WorkMode, status) == 2, "");
_Static_assert(sizeof(WorkMode) == 4, "");

_Static_assert(offsetof(EndpointLogEvent, event_id) == 0, "");
_Static_assert(offsetof(EndpointLogEvent, timestamp_ms) == 8, "");
_Static_assert(offsetof(EndpointLogEvent, event_status) == 16, "");
/* event_status ends at 20; on a 64-bit build data is padded to 24, then data_length sits at 32 and
   cmd_error at 36, while a 32-bit build gives 20, 24 and 28. */
_Static_assert(offsetof(EndpointLogEvent, data) == (P == 8 ? 24 : 20), "");
_Static_assert(offsetof(EndpointLogEvent, data_length) == (P == 8 ? 32 : 24), "");
_Static_assert(offsetof(EndpointLogEvent, cmd_error) == (P == 8 ? 36 : 28), "");

_Static_assert(offsetof(ProdLifeCycle, stage) == 0, "");
_Static_assert(offsetof(ProdLifeCycle, success) == 1, "");
_Static_assert(sizeof(ProdLifeCycle) == 2, "");

/* Four 8-byte counters back to back. */
_Static_assert(offsetof(EndpointStats, bytes_sent) == 0, "");
_Static_assert(offsetof(EndpointStats, bytes_received) == 8, "");
_Static_assert(offsetof(EndpointStats, total_bytes_sent) == 16, "");
_Static_assert(offsetof(EndpointStats, total_bytes_received) == 24, "");
_Static_assert(sizeof(EndpointStats) == 32, "");

/* The numeric values are pinned because callers store and compare them as plain integers. */
_Static_assert(SUCCESS == 0 && NOT_READY == 1 && TIMEOUT == 2 && CONNECTION_LOST == 3 && BAD_PARAMS == 4 &&
                   NOT_SUPPORTED == 5,
               "");
_Static_assert(SAMPLE_STATUS_VALID == 0 && SAMPLE_STATUS_STREAM_FAIL == 1 && SAMPLE_STATUS_CRC_MISMATCH == 2 &&
                   SAMPLE_STATUS_DECOMPRESSION_FAIL == 3,
               "");
_Static_assert(CFG_KEY_SAMPLE_FREQ == 0 && CFG_KEY_SAMPLE_DURATION == 1 && CFG_KEY_S2S == 2 && CFG_KEY_CLOCK == 3 &&
                   CFG_KEY_MOTION_DETECTION == 4 && CFG_KEY_ADXL362 == 5 && CFG_KEY_SAMPLE_SENSORS == 6,
               "");
_Static_assert(WORK_MODE_CONTINUOUS == 0 && WORK_MODE_ON_DEMAND == 1, "");

int main(void) {
  /* Every release function takes NULL. */
  trap_reason_free(NULL);
  /* Each call must return without touching memory; a crash fails the test. */
  info_free(NULL);
  status_free(NULL);
  cfg_free(NULL);
  sample_free(NULL);
  work_mode_free(NULL);
  log_event_free(NULL);
  prod_lifecycle_free(NULL);
  address_free(NULL);

  /* A mismatch prints the actual string and exits with 1, which the test runner counts as a
     failure. */
  if (strcmp(DRIVER_VERSION, "02.01.2001") != 0) {
    fprintf(stderr, "DRIVER_VERSION is %s\n", DRIVER_VERSION);
    return 1;
  }
  return 0;
}
