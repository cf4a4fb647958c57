/* C interface of libtyvo: the records that cross it, its constants and the functions that
 * release what the library hands out. A record returned through a pointer belongs to the
 * caller until it is passed, once, to its own release function; each release function
 * accepts NULL. An empty array inside a record is NULL with length 0. */
#ifndef TYVO_H_
#define TYVO_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes written to the status out-parameter and returned by code-returning calls. */
enum {
  SUCCESS = 0,
  NOT_READY = 1,
  TIMEOUT = 2,
  CONNECTION_LOST = 3,
  BAD_PARAMS = 4,
  NOT_SUPPORTED = 5
};

/* Values of Sample.status. */
enum {
  SAMPLE_STATUS_VALID = 0,
  SAMPLE_STATUS_STREAM_FAIL = 1,
  SAMPLE_STATUS_CRC_MISMATCH = 2,
  SAMPLE_STATUS_DECOMPRESSION_FAIL = 3
};

/* The key argument of endpoint_cfg. */
enum {
  CFG_KEY_SAMPLE_FREQ = 0,
  CFG_KEY_SAMPLE_DURATION = 1,
  CFG_KEY_S2S = 2,
  CFG_KEY_CLOCK = 3,
  CFG_KEY_MOTION_DETECTION = 4,
  CFG_KEY_ADXL362 = 5,
  CFG_KEY_SAMPLE_SENSORS = 6
};

/* Work modes of endpoint_work_mode; 2 (motion detection) and 3 (sample on activity) only
 * when the endpoint announced the feature. */
enum {
  WORK_MODE_CONTINUOUS = 0,
  WORK_MODE_ON_DEMAND = 1
};

/* Reported as driver_version of every EndpointInfo. */
extern const char DRIVER_VERSION[];

typedef struct Adapter Adapter;
typedef struct Endpoint Endpoint;

typedef struct TrapReason {
  uint8_t machine_on;
  uint8_t machine_off;
  uint8_t samples_ready;
  uint8_t log_events_ready;
} TrapReason;

typedef struct SensorInfo {
  uint8_t num;
  uint8_t sensor_type;
  uint8_t axis;
} SensorInfo;

typedef struct Revision {
  char* name;
  char* hw_revision;
  char* fw_version;
} Revision;

typedef struct EndpointInfo {
  uint8_t* uuid;
  uint8_t uuid_length;
  char* name;
  char* endpoint_type;
  Revision* revision;
  SensorInfo* sensors;
  uint8_t sensors_length;
  char* driver_version;
} EndpointInfo;

typedef struct EndpointStatus {
  uint32_t battery_mv;
  uint32_t uptime_sec;
  int16_t temperature;
} EndpointStatus;

typedef struct EndpointCfgResult {
  uint8_t* result;
  uint8_t result_length;
  uint8_t status;
} EndpointCfgResult;

typedef struct Sample {
  uint64_t timestamp;
  uint8_t sensor;
  float freq;
  float temperature_celsius;
  bool overflow;
  bool underrun;
  uint8_t status;
  uint8_t* data;
  uint32_t data_length;
} Sample;

typedef struct WorkMode {
  uint16_t work_mode;
  uint8_t status;
} WorkMode;

typedef struct EndpointLogEvent {
  uint16_t event_id;
  uint64_t timestamp_ms;
  uint16_t event_status;
  uint8_t* data;
  uint32_t data_length;
  uint8_t cmd_error;
} EndpointLogEvent;

typedef struct ProdLifeCycle {
  uint8_t stage;
  bool success;
} ProdLifeCycle;

typedef struct EndpointStats {
  uint64_t bytes_sent;
  uint64_t bytes_received;
  uint64_t total_bytes_sent;
  uint64_t total_bytes_received;
} EndpointStats;

void trap_reason_free(TrapReason* trap_reason);
void info_free(EndpointInfo* info);
void status_free(EndpointStatus* status);
void cfg_free(EndpointCfgResult* cfg);
void sample_free(Sample* sample);
void work_mode_free(WorkMode* work_mode);
void log_event_free(EndpointLogEvent* log_event);
void prod_lifecycle_free(ProdLifeCycle* prod_lifecycle);
void address_free(char* address);

#ifdef __cplusplus
}
#endif

#endif /* TYVO_H_ */
