#pragma once
// The import's data-source row (vehicle_data_source, id 661200), which every
// apply that commits stamps: a fixture that holds this saves the row, every
// column, when it is made and puts it back when it goes, so that the next
// test finds the row as this one did.

#include "fleet_db.h"

class SavedDataSourceRow {
 public:
  // The copy is a temporary table of this object's own session.
  SavedDataSourceRow() {
    db_.exec("CREATE TEMPORARY TABLE fleet.saved_data_source SELECT * FROM fleet.vehicle_data_source "
             "WHERE id = 661200");
  }

  ~SavedDataSourceRow() {
    db_.exec("UPDATE fleet.vehicle_data_source d JOIN fleet.saved_data_source s ON s.id = d.id "
             "SET d.protocol = s.protocol, d.source_ip = s.source_ip, d.first_seen_at = s.first_seen_at, "
             "d.latest_seen_at = s.latest_seen_at, d.latest_source_endpoint = s.latest_source_endpoint, "
             "d.platform_name = s.platform_name, d.source_code = s.source_code, d.source_kind = s.source_kind, "
             "d.trust_priority = s.trust_priority, d.enabled = s.enabled, d.remark = s.remark");
  }

  SavedDataSourceRow(const SavedDataSourceRow&) = delete;
  SavedDataSourceRow& operator=(const SavedDataSourceRow&) = delete;

 private:
  FleetDb db_;
};
