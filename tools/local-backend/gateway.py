#!/usr/bin/python3
"""Kestrum's local backend: answers the app's REST calls the way the hosted backend does, over a real
PostgreSQL, so tests and maintainers can run everything on one machine.

Every request runs as the role "anon", so the grants in backend/schema.sql decide what the app may do,
exactly as in production. A control endpoint (/__faults) makes the next requests slow, fail or hang, so
the tests can show how the app copes with a bad network.
"""

import argparse
import json
import re
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

import psycopg2
from psycopg2 import sql

REST_PREFIX = "/rest/v1/"
NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# Filters the app might send; the value goes in as text and PostgreSQL casts it to the column's type.
OPERATORS = {"eq": "=", "neq": "<>", "gt": ">", "gte": ">=", "lt": "<", "lte": "<="}
IS_VALUES = {"null": "NULL", "not_null": "NOT NULL", "true": "TRUE", "false": "FALSE", "unknown": "UNKNOWN"}
# Query parameters that shape the answer rather than filter rows.
RESERVED = {"select", "order", "limit", "offset", "columns", "on_conflict"}
TRICKLE_LENGTH = 1 << 30


class ApiError(Exception):
    def __init__(self, status, code, message, details=None, hint=None):
        super().__init__(message)
        self.status = status
        self.body = {"code": code, "message": message, "details": details, "hint": hint}


def bad_request(message, code="PGRST100", details=None):
    return ApiError(400, code, message, details)


def status_for_pg(code):
    """HTTP status for a PostgreSQL error, the way the hosted backend maps them."""
    if not code:
        return 500
    exact = {"23503": 409, "23505": 409, "25006": 405, "42883": 404, "42P01": 404, "42P17": 500,
             "P0001": 400, "42501": 401}
    if code in exact:
        return exact[code]
    by_class = {"08": 503, "09": 500, "0L": 403, "0P": 403, "25": 500, "28": 403, "2D": 500, "38": 500,
                "39": 500, "3B": 500, "40": 500, "53": 503, "54": 413, "55": 500, "57": 500, "58": 500,
                "F0": 500, "HV": 500, "P0": 500, "XX": 500}
    return by_class.get(code[:2], 400)


class Pool:
    """Reuses connections across requests; a broken one is dropped, never handed out again."""

    def __init__(self, dsn):
        self.dsn = dsn
        self.idle = []
        self.lock = threading.Lock()

    def get(self):
        with self.lock:
            if self.idle:
                return self.idle.pop()
        conn = psycopg2.connect(self.dsn)
        conn.autocommit = False
        return conn

    def put(self, conn):
        if conn.closed:
            return
        with self.lock:
            if len(self.idle) < 8:
                self.idle.append(conn)
                return
        conn.close()


class Faults:
    """What the next REST requests should suffer. Each armed fault lasts for `count` requests."""

    FIELDS = {"delay_ms": int, "drop": bool, "status": int, "body": str, "content_type": str,
              "trickle": bool, "count": int, "method": str}

    def __init__(self):
        self.lock = threading.Lock()
        self.armed = {}
        self.remaining = 0
        self.log = []

    def arm(self, settings):
        if not isinstance(settings, dict):
            raise bad_request("faults must be a JSON object", "PGRST102")
        for key, value in settings.items():
            kind = self.FIELDS.get(key)
            if kind is None:
                raise bad_request(f"unknown fault '{key}'")
            # bool is an int in Python; keep them apart so {"status": true} is refused.
            if value is not None and (not isinstance(value, kind) or (kind is int and isinstance(value, bool))):
                raise bad_request(f"fault '{key}' must be {kind.__name__}")
        status = settings.get("status")
        if status is not None and not 100 <= status <= 599:
            raise bad_request("fault 'status' must be between 100 and 599")
        count = settings.get("count")
        count = 1 if count is None else count
        if count == 0 or count < -1:
            raise bad_request("fault 'count' must be positive, or -1 for every request until cleared")
        with self.lock:
            self.armed = {k: v for k, v in settings.items() if k != "count" and v is not None}
            self.remaining = count

    def clear(self):
        with self.lock:
            self.armed = {}
            self.remaining = 0

    def take(self, method):
        """The faults for the request now arriving, used up as it takes them. A fault armed with a "method"
        spares requests of other methods (a retry test can fail the updates and let the reads through)."""
        with self.lock:
            if self.remaining == 0:
                return {}
            if self.armed.get("method") not in (None, method):
                return {}
            if self.remaining > 0:
                self.remaining -= 1
            armed = dict(self.armed)
            if self.remaining == 0:
                self.armed = {}
            return armed

    def state(self):
        with self.lock:
            return dict(self.armed, count=self.remaining)

    def record(self, entry):
        with self.lock:
            self.log.append(entry)
            del self.log[:-200]

    def requests(self):
        with self.lock:
            return list(self.log)

    def forget_requests(self):
        with self.lock:
            self.log.clear()


def split_prefer(header):
    prefer = {}
    for part in (header or "").split(","):
        key, _, value = part.strip().partition("=")
        if key:
            prefer[key.strip().lower()] = value.strip().lower()
    return prefer


def names(text, what):
    result = [part.strip() for part in text.split(",")]
    for name in result:
        if not NAME.match(name):
            raise bad_request(f"'{name}' is not a valid {what} name")
    return result


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "kestrum-local-backend"

    # ---- plumbing

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            while True:
                size_text = self.rfile.readline().split(b";")[0].strip() or b"0"
                if not re.fullmatch(rb"[0-9A-Fa-f]{1,16}", size_text):
                    # The rest of the stream cannot be framed: answer, then drop the connection.
                    self.close_connection = True
                    raise bad_request("malformed chunk size")
                size = int(size_text, 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length_text = (self.headers.get("Content-Length") or "0").strip()
        if not re.fullmatch(r"[0-9]{1,18}", length_text):
            self.close_connection = True
            raise bad_request("malformed Content-Length")
        length = int(length_text)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body=b"", content_type="application/json; charset=utf-8", headers=None):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        # Informational and empty-by-definition answers carry no body at all.
        no_body = status < 200 or status in (204, 304)
        if body and not no_body:
            self.send_header("Content-Type", content_type)
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        if not no_body:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and not no_body and self.command != "HEAD":
            self.wfile.write(body)
        self.last_status = status

    def send_json(self, status, value):
        self.send(status, json.dumps(value, separators=(",", ":")))

    def send_error_body(self, error):
        self.send_json(error.status, error.body)

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.log_date_time_string(), format % args))

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_PATCH(self):
        self.route()

    def do_DELETE(self):
        self.route()

    def do_PUT(self):
        self.route()

    # ---- routing

    def route(self):
        url = urlsplit(self.path)
        self.last_status = None
        try:
            body = self.read_body()
            if url.path == "/__health":
                self.send(200, "ok", "text/plain; charset=utf-8")
            elif url.path == "/__faults":
                self.control_faults(body)
            elif url.path == "/__requests":
                self.control_requests()
            elif url.path.startswith(REST_PREFIX):
                self.rest(url, body)
            else:
                raise ApiError(404, "PGRST125", f"Invalid path in request URL: {url.path}")
        except ApiError as error:
            self.send_error_body(error)

    def control_faults(self, body):
        faults = self.server.faults
        if self.command == "GET":
            self.send_json(200, faults.state())
        elif self.command == "DELETE":
            faults.clear()
            self.send_json(200, faults.state())
        elif self.command == "POST":
            try:
                settings = json.loads(body or b"{}")
            except ValueError:
                raise bad_request("Empty or invalid json", "PGRST102")
            faults.arm(settings)
            self.send_json(200, faults.state())
        else:
            raise ApiError(405, "PGRST117", f"Unsupported HTTP method: {self.command}")

    def control_requests(self):
        if self.command == "GET":
            self.send_json(200, self.server.faults.requests())
        elif self.command == "DELETE":
            self.server.faults.forget_requests()
            self.send_json(200, [])
        else:
            raise ApiError(405, "PGRST117", f"Unsupported HTTP method: {self.command}")

    def rest(self, url, body):
        entry = {"method": self.command, "path": self.path, "prefer": self.headers.get("Prefer")}
        faults = self.server.faults.take(self.command)
        entry["faults"] = faults
        try:
            if faults.get("delay_ms"):
                time.sleep(faults["delay_ms"] / 1000)
            if faults.get("drop"):
                self.drop()
                return
            if faults.get("trickle"):
                self.trickle()
                return
            if faults.get("status") is not None:
                self.injected_status(faults)
                return
            self.check_key()
            table = url.path[len(REST_PREFIX):]
            if not NAME.match(table):
                raise bad_request(f"'{table}' is not a valid table name")
            self.run_query(table, parse_qsl(url.query, keep_blank_values=True), body)
        except ApiError as error:
            self.send_error_body(error)
        finally:
            entry["status"] = self.last_status
            self.server.faults.record(entry)

    def check_key(self):
        key = self.server.key
        if self.headers.get("apikey") != key or self.headers.get("Authorization") != f"Bearer {key}":
            raise ApiError(401, "PGRST301", "Invalid API key", hint="Double check your API key.")

    # ---- faults

    def drop(self):
        # Leave without a word: the client sees the connection close with no response.
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def trickle(self):
        # A response that promises far more than it ever sends: one byte a second until the client leaves.
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(TRICKLE_LENGTH))
        self.end_headers()
        self.last_status = 200
        try:
            self.wfile.write(b"[")
            self.wfile.flush()
            for _ in range(TRICKLE_LENGTH - 1):
                time.sleep(1)
                self.wfile.write(b" ")
                self.wfile.flush()
        except OSError:
            pass

    def injected_status(self, faults):
        status = faults["status"]
        if "body" in faults:
            body = faults["body"]
            content_type = faults.get("content_type", "application/json; charset=utf-8")
        else:
            body = json.dumps({"code": "KESTRUM_FAULT", "message": f"Injected failure with status {status}",
                               "details": None, "hint": None}, separators=(",", ":"))
            content_type = faults.get("content_type", "application/json; charset=utf-8")
        self.send(status, body, content_type)

    # ---- the database

    def run_query(self, table, params, body):
        pool = self.server.pool
        try:
            conn = pool.get()
        except psycopg2.Error as error:
            raise ApiError(503, "PGRST000", "Database connection error. Retrying the connection.",
                           str(error).strip())
        try:
            with conn.cursor() as cur:
                status, payload, headers = self.in_transaction(cur, table, params, body)
            conn.commit()
        except ApiError:
            conn.rollback()
            pool.put(conn)
            raise
        except psycopg2.Error as error:
            if conn.closed or isinstance(error, psycopg2.OperationalError) and not error.pgcode:
                conn.close()
            else:
                conn.rollback()
                pool.put(conn)
            diag = error.diag
            message = diag.message_primary or str(error).strip()
            raise ApiError(status_for_pg(error.pgcode), error.pgcode or "PGRST000", message,
                           diag.message_detail, diag.message_hint)
        except Exception:
            conn.close()
            raise
        pool.put(conn)
        self.send(status, payload or b"", headers=headers)

    def in_transaction(self, cur, table, params, body):
        # Catalog lookups run as the superuser; everything the request itself does runs as "anon".
        cur.execute("SET LOCAL TIME ZONE 'UTC'")
        cur.execute("SET LOCAL statement_timeout = '15s'")
        columns, primary_key = self.describe(cur, table)
        cur.execute("SET LOCAL ROLE anon")

        filters, shape = [], {}
        for key, value in params:
            if key in RESERVED:
                shape[key] = value
            else:
                filters.append(self.filter(table, key, value))
        where = sql.SQL(" WHERE ") + sql.SQL(" AND ").join(f[0] for f in filters) if filters else sql.SQL("")
        where_args = [a for f in filters for a in f[1]]
        selected = self.selection(shape.get("select"))
        prefer = split_prefer(self.headers.get("Prefer"))
        target = sql.Identifier(table)

        if self.command == "GET":
            query = sql.SQL("SELECT {} FROM {}{}").format(selected, target, where)
            query += self.ordering(shape.get("order"))
            query += self.paging(shape)
            rows, count = self.as_json(cur, query, where_args)
            last = f"0-{count - 1}" if count else "*"
            return 200, rows, {"Content-Range": f"{last}/*"}

        if self.command == "POST":
            rows = self.parse_rows(body, table, columns, array_ok=True)
            keys = list(rows[0]) if rows else []
            if keys:
                names_sql = sql.SQL(", ").join(map(sql.Identifier, keys))
                query = sql.SQL("INSERT INTO {t} ({c}) SELECT {c} FROM json_populate_recordset(NULL::{t}, %s)") \
                    .format(t=target, c=names_sql)
                args = [self.raw_array(body)]
            else:
                query = sql.SQL("INSERT INTO {} DEFAULT VALUES").format(target)
                args = []
            resolution = prefer.get("resolution")
            if resolution in ("merge-duplicates", "ignore-duplicates"):
                conflict = names(shape["on_conflict"], "column") if shape.get("on_conflict") else primary_key
                if not conflict:
                    raise bad_request(f"'{table}' has no primary key to resolve duplicates on")
                query += sql.SQL(" ON CONFLICT ({}) ").format(sql.SQL(", ").join(map(sql.Identifier, conflict)))
                if resolution == "ignore-duplicates" or not keys:
                    query += sql.SQL("DO NOTHING")
                else:
                    query += sql.SQL("DO UPDATE SET ") + sql.SQL(", ").join(
                        sql.SQL("{0} = EXCLUDED.{0}").format(sql.Identifier(k)) for k in keys)
            return self.write(cur, query, args, prefer, selected, 201, 201)

        if self.command == "PATCH":
            row = self.parse_rows(body, table, columns, array_ok=False)[0]
            if not row:
                return 204, b"", None
            names_sql = sql.SQL(", ").join(map(sql.Identifier, row))
            # A one-column list still needs ROW() on the right-hand side; the subquery form avoids that.
            query = sql.SQL("UPDATE {t} SET ({c}) = (SELECT {c} FROM json_populate_record(NULL::{t}, %s))") \
                .format(t=target, c=names_sql)
            return self.write(cur, query + where, [body.decode()] + where_args, prefer, selected, 204, 200)

        if self.command == "DELETE":
            query = sql.SQL("DELETE FROM {}{}").format(target, where)
            return self.write(cur, query, where_args, prefer, selected, 204, 200)

        raise ApiError(405, "PGRST117", f"Unsupported HTTP method: {self.command}")

    def describe(self, cur, table):
        cur.execute("""
            SELECT a.attname, coalesce(i.indisprimary, false)
            FROM pg_class c
            JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = 'public'
            JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
            LEFT JOIN pg_index i ON i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)
            WHERE c.relname = %s AND c.relkind IN ('r', 'p', 'v', 'm', 'f')
            ORDER BY a.attnum""", [table])
        found = cur.fetchall()
        if not found:
            raise ApiError(404, "PGRST205", f"Could not find the table 'public.{table}' in the schema cache")
        return [name for name, _ in found], [name for name, primary in found if primary]

    def filter(self, table, column, value):
        if not NAME.match(column):
            raise bad_request(f"'{column}' is not a valid column name")
        op, dot, operand = value.partition(".")
        ident = sql.SQL("{}.{}").format(sql.Identifier(table), sql.Identifier(column))
        if dot and op in OPERATORS:
            return sql.SQL("{} {} %s").format(ident, sql.SQL(OPERATORS[op])), [operand]
        if dot and op == "is" and operand.lower() in IS_VALUES:
            return sql.SQL("{} IS {}").format(ident, sql.SQL(IS_VALUES[operand.lower()])), []
        raise bad_request(f'"failed to parse filter ({value})" (line 1, column 1)')

    def selection(self, select):
        if select is None or select.strip() in ("", "*"):
            return sql.SQL("*")
        return sql.SQL(", ").join(map(sql.Identifier, names(select, "column")))

    def ordering(self, order):
        if not order:
            return sql.SQL("")
        terms = []
        for term in order.split(","):
            column, *modifiers = term.strip().split(".")
            if not NAME.match(column) or len(modifiers) > 2:
                raise bad_request(f'"failed to parse order ({order})" (line 1, column 1)')
            words = []
            for modifier in modifiers:
                if modifier in ("asc", "desc") and not words:
                    words.append(modifier.upper())
                elif modifier in ("nullsfirst", "nullslast"):
                    words.append("NULLS FIRST" if modifier == "nullsfirst" else "NULLS LAST")
                else:
                    raise bad_request(f'"failed to parse order ({order})" (line 1, column 1)')
            terms.append(sql.SQL(" ").join([sql.Identifier(column)] + [sql.SQL(w) for w in words]))
        return sql.SQL(" ORDER BY ") + sql.SQL(", ").join(terms)

    def paging(self, shape):
        query = sql.SQL("")
        for key in ("limit", "offset"):
            if key in shape:
                value = shape[key]
                # str.isdigit() also takes "²", which int() then refuses.
                if not re.fullmatch(r"[0-9]+", value):
                    raise bad_request(f'"failed to parse {key} ({value})" (line 1, column 1)')
                query += sql.SQL(f" {key.upper()} ") + sql.Literal(int(value))
        return query

    def parse_rows(self, body, table, columns, array_ok):
        try:
            value = json.loads(body)
        except ValueError:
            raise bad_request("Empty or invalid json", "PGRST102")
        if isinstance(value, dict):
            rows = [value]
        elif isinstance(value, list) and array_ok and all(isinstance(r, dict) for r in value):
            rows = value
            if any(set(r) != set(rows[0]) for r in rows):
                raise bad_request("All object keys must match", "PGRST102")
        else:
            raise bad_request("Empty or invalid json", "PGRST102")
        for key in (rows[0] if rows else {}):
            if not NAME.match(key) or key not in columns:
                raise ApiError(400, "PGRST204", f"Could not find the '{key}' column of '{table}' in the schema cache")
        return rows

    def raw_array(self, body):
        # The body goes to PostgreSQL as sent, so big numbers keep every digit.
        text = body.decode().strip()
        return text if text.startswith("[") else f"[{text}]"

    def as_json(self, cur, query, args):
        wrapped = sql.SQL("SELECT coalesce(json_agg(r), '[]')::text, count(*) FROM ({}) r").format(query)
        cur.execute(wrapped, args)
        text, count = cur.fetchone()
        return text, count

    def write(self, cur, query, args, prefer, selected, minimal_status, full_status):
        if prefer.get("return") == "representation":
            # Reading the written rows back needs SELECT on them, as on the hosted backend.
            query = sql.SQL("WITH w AS ({} RETURNING {}) SELECT coalesce(json_agg(w), '[]')::text FROM w") \
                .format(query, selected)
            cur.execute(query, args)
            return full_status, cur.fetchone()[0], None
        cur.execute(query, args)
        return minimal_status, b"", None


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that gave up (a timeout, a fault) is routine here, not worth a traceback.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description="Kestrum's local REST backend over PostgreSQL")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--key", required=True, help="the API key clients must send")
    parser.add_argument("--dsn", required=True, help="libpq connection string of the database")
    args = parser.parse_args()

    pool = Pool(args.dsn)
    try:
        pool.put(pool.get())
    except psycopg2.Error as error:
        sys.exit(f"gateway: cannot reach the database: {error}".strip())

    server = Server((args.host, args.port), Handler)
    server.pool = pool
    server.key = args.key
    server.faults = Faults()
    host, port = server.server_address[:2]
    print(f"gateway listening on http://{host}:{port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
