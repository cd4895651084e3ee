-- calls: three routines per iteration with number and string parameters.
-- Lua has no reference parameters: bump returns the new count.
local N = 5000000
if arg[1] then N = 1000 end

local function add4(a, b, c, d) return a + b * c - d end
local function span(s, k) return #s + k end
local function bump(n, s) return n + #s end

local s = "abcdefgh"
local total, count = 0, 0
for i = 1, N do
  total = (total + add4(i, 3, 5, 7)) % 1000003
  total = (total + span(s, i % 5)) % 1000003
  count = bump(count, s)
end
print(string.format("calls total=%d count=%d", total, count))
