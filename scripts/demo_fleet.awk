# Writes the SQL of the demo fleet (scripts/demo) to standard output.
#
#   awk -f demo_fleet.awk VINS.csv INPUT.csv
#
# VINS.csv is gen_fleet's "vin,plate" list, in the order of the plates in the
# input; a plate's index is its position in that list, from 0. The variables
# below (set with -v) cut the indexes into the fleet's kinds of plates:
#
#   [0, from_identifier)                plate and VIN in vehicle
#   [from_identifier, from_mapping)     in vehicle_identifier only
#   [from_mapping, ambiguous_db)        in neither: the mapping CSV brings them
#   [ambiguous_db, ambiguous_csv)       vehicle and vehicle_identifier disagree
#   [ambiguous_csv, colliding)          vehicle; the mapping CSV disagrees
#   [colliding, unknown)                in pairs, two plates on one VIN
#   unknown                             only a disabled vehicle_identifier row
#   above                               known nowhere
#
# The plates below `history` already have January in the final and candidate
# tables, from another data source (id 1001): the first half with the input's
# figures, the second half with 3.2 km more. The source's own data-source row
# is loaded too.

BEGIN {
  FS = ","
  print "INSERT INTO vehicle_data_source (id, protocol, source_ip, platform_name, trust_priority, enabled) " \
        "VALUES (1001, 'JT808', '10.20.30.40', 'Fleet GPS gateway', 50, 1);"
}

function quote(text) { return "'" text "'" }

function vehicle(v, p) {
  printf "INSERT INTO vehicle (vin, plate) VALUES (%s, %s);\n", quote(v), quote(p)
}

function identifier(v, p, enabled) {
  printf "INSERT INTO vehicle_identifier (vin, plate, enabled) VALUES (%s, %s, %d);\n", quote(v), quote(p), enabled
}

function candidate(v, date, protocol, source, km, selected) {
  printf "INSERT INTO vehicle_daily_mileage_source (vin, stat_date, protocol, source_key, source_ip, " \
         "source_endpoint, platform_name, daily_mileage_km, sample_count, first_event_time, latest_event_time, " \
         "quality_status, is_selected) VALUES (%s, %s, %s, %s, %s, %s, 'Fleet GPS gateway', %s, 288, %s, %s, " \
         "'OK', %d);\n", quote(v), quote(date), quote(protocol), quote(protocol ":" v "@" source), quote(source),
         quote(source ":7611"), km, quote(date " 00:00:07"), quote(date " 23:59:51"), selected
}

# The VIN list.
FNR == NR {
  if (FNR > 1) {
    i = FNR - 2
    vin[i] = $1
    plate[i] = $2
    index_of[$2] = i
  }
  next
}

# The input: January of the plates with history.
FNR > 1 && ($1 in index_of) && index_of[$1] < history && substr($2, 1, 7) == "2026-01" {
  i = index_of[$1]
  km = sprintf("%.3f", $3 + (i < history / 2 ? 0 : 3.2))
  printf "INSERT INTO vehicle_daily_mileage (vin, stat_date, protocol, source_id, daily_mileage_km, " \
         "latest_total_mileage_km, updated_at) VALUES (%s, %s, 'JT808', 1001, %s, NULL, '2026-07-02 03:00:00');\n",
         quote(vin[i]), quote($2), km
  candidate(vin[i], $2, "JT808", "10.20.30.40", km, 1)
}

END {
  for (i = 0; i <= unknown; i++) {
    if (i < from_identifier || (i >= ambiguous_db && i < colliding)) vehicle(vin[i], plate[i])
    else if (i < from_mapping) identifier(vin[i], plate[i], 1)
    else if (i < unknown && i >= colliding) vehicle((i - colliding) % 2 ? vin[i - 1] : vin[i], plate[i])
    else if (i == unknown) identifier(vin[i], plate[i], 0)
    if (i >= ambiguous_db && i < ambiguous_csv) identifier(sprintf("LDEMODB%010d", i), plate[i], 1)
  }
  # Rows the import leaves as they are: a day before the period, an
  # unselected source of the same protocol, and a selected one of another
  # protocol.
  for (i = 0; i < 3; i++) {
    printf "INSERT INTO vehicle_daily_mileage (vin, stat_date, protocol, source_id, daily_mileage_km, " \
           "latest_total_mileage_km, updated_at) VALUES (%s, '2025-12-31', 'JT808', 1001, 17.125, 88231.500, " \
           "'2026-01-01 03:00:00');\n", quote(vin[i])
    candidate(vin[i], "2026-01-01", "JT808", "10.20.30.41", "41.250", 0)
    candidate(vin[i], "2026-01-01", "GBT32960", "10.20.30.50", "99.500", 1)
  }
}
