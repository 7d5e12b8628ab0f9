-- wrk script: POST /analyze with one screenshot as a multipart form. The image path comes from
-- the environment (HTTP_BENCH_IMAGE); the form is built once and sent by every connection.
-- The summary line counts the replies by kind: 200, 503 (the service full, said at once) and
-- any other status; wrk's socket errors (connect, read, write, time-out) are requests lost.
local path = os.getenv("HTTP_BENCH_IMAGE")
local file = assert(io.open(path, "rb"))
local image = file:read("*a")
file:close()

local boundary = "feltwise-bench-boundary"
wrk.method = "POST"
wrk.path = "/analyze"
wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
wrk.body = "--" .. boundary .. "\r\n" ..
  'Content-Disposition: form-data; name="image"; filename="table.png"\r\n' ..
  "Content-Type: image/png\r\n\r\n" .. image .. "\r\n" ..
  "--" .. boundary .. "\r\n" ..
  'Content-Disposition: form-data; name="seed"\r\n\r\n7\r\n' ..
  "--" .. boundary .. "--\r\n"

local threads = {}
setup = function(thread)
  table.insert(threads, thread)
end

ok, busy, other = 0, 0, 0
response = function(status, headers, body)
  if status == 200 then
    ok = ok + 1
  elseif status == 503 then
    busy = busy + 1
  else
    other = other + 1
  end
end

done = function(summary, latency, requests)
  local ok_total, busy_total, other_total = 0, 0, 0
  for _, thread in ipairs(threads) do
    ok_total = ok_total + thread:get("ok")
    busy_total = busy_total + thread:get("busy")
    other_total = other_total + thread:get("other")
  end
  local seconds = summary.duration / 1e6
  local e = summary.errors
  io.write(string.format(
    "bench-line requests=%d ok_per_s=%.2f p50_ms=%.1f p99_ms=%.1f mean_ms=%.1f ok=%d 503=%d other=%d lost=%d\n",
    summary.requests, ok_total / seconds, latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, latency.mean / 1000, ok_total, busy_total, other_total,
    e.connect + e.read + e.write + e.timeout))
end
