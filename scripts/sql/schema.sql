-- The fleet database as the importer finds it in production, reduced to the
-- tables and columns it reads or writes. Loaded by scripts/testdb as root.
--
-- Columns the importer always writes have no default, so a statement that
-- forgets one fails under strict mode instead of passing quietly.

CREATE DATABASE fleet DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_ai_ci;
USE fleet;

-- Plates and VINs are nullable and carry no unique key: the mapping query has
-- to cope with missing values, padding and a plate listed more than once.
CREATE TABLE vehicle (
  id bigint NOT NULL AUTO_INCREMENT,
  vin varchar(32) NULL,
  plate varchar(32) NULL,
  PRIMARY KEY (id),
  KEY idx_vehicle_plate (plate),
  KEY idx_vehicle_vin (vin)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;

CREATE TABLE vehicle_identifier (
  id bigint NOT NULL AUTO_INCREMENT,
  vin varchar(32) NULL,
  plate varchar(32) NULL,
  enabled tinyint NOT NULL DEFAULT 1,
  PRIMARY KEY (id),
  KEY idx_vehicle_identifier_plate (plate),
  KEY idx_vehicle_identifier_vin (vin)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;

-- Final rows: one per vehicle, day and protocol, which the upsert relies on.
CREATE TABLE vehicle_daily_mileage (
  id bigint NOT NULL AUTO_INCREMENT,
  vin varchar(32) NOT NULL,
  stat_date date NOT NULL,
  protocol varchar(16) NOT NULL,
  source_id bigint NULL,
  daily_mileage_km decimal(12,3) NOT NULL,
  latest_total_mileage_km decimal(14,3) NULL,
  updated_at datetime NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_vehicle_daily_mileage (vin, stat_date, protocol),
  KEY idx_vehicle_daily_mileage_date (stat_date)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;

-- Candidate rows: one per vehicle, day and source, so sources sit side by side
-- and at most one of them is selected.
CREATE TABLE vehicle_daily_mileage_source (
  id bigint NOT NULL AUTO_INCREMENT,
  vin varchar(32) NOT NULL,
  stat_date date NOT NULL,
  protocol varchar(16) NOT NULL,
  source_key varchar(191) NOT NULL,
  source_ip varchar(64) NOT NULL,
  source_endpoint varchar(128) NULL,
  platform_name varchar(64) NULL,
  first_total_mileage_km decimal(14,3) NULL,
  latest_total_mileage_km decimal(14,3) NULL,
  daily_mileage_km decimal(12,3) NOT NULL,
  sample_count int NOT NULL,
  first_event_time datetime NULL,
  latest_event_time datetime NULL,
  quality_status varchar(16) NOT NULL,
  quality_reason varchar(255) NULL,
  is_selected tinyint NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  UNIQUE KEY uk_vehicle_daily_mileage_source (vin, stat_date, source_key),
  KEY idx_vehicle_daily_mileage_source_day (vin, stat_date, protocol)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;

CREATE TABLE vehicle_data_source (
  id bigint NOT NULL AUTO_INCREMENT,
  protocol varchar(16) NOT NULL,
  source_ip varchar(64) NOT NULL,
  first_seen_at datetime NULL,
  latest_seen_at datetime NULL,
  latest_source_endpoint varchar(128) NULL,
  platform_name varchar(64) NULL,
  source_code varchar(64) NULL,
  source_kind varchar(16) NULL,
  trust_priority int NOT NULL DEFAULT 100,
  enabled tinyint NOT NULL DEFAULT 0,
  remark varchar(255) NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;

-- The importer's own source row; it is stamped, never inserted, by the tool.
INSERT INTO vehicle_data_source (id, protocol, source_ip)
VALUES (661200, 'JT808', 'manual-z9s-excel');
