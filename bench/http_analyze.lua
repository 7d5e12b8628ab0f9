-- wrk script: POST /analyze with one screenshot as a multipart form. The image path comes from
-- the environment (HTTP_BENCH_IMAGE); the form is built once and sent by every connection.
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

-- Counts replies other than 200 (wrk's own "Non-2xx" line counts only from 300 up).
local bad = 0
response = function(status, headers, body)
  if status ~= 200 then
    bad = bad + 1
  end
end

done = function(summary, latency, requests)
  io.write(string.format("bench-line requests=%d rps=%.1f p50_ms=%.2f p99_ms=%.2f errors=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.timeout + summary.errors.status))
end
