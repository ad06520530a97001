// The report page's charts: the frame-time plot (decimated per pixel column, with hitch markers,
// zoom and pan), the histogram and the percentile curve. The figures and hitch tables are plain
// HTML written by the tool; this script only draws.
(function () {
  'use strict';

  var COLORS = ['#4cc9f0', '#f4a261'];
  var MARK_COLOR = '#ff4d6d';  // one run; compared runs mark in their own colours
  var AXIS = { stroke: '#9aa3b2', grid: { stroke: 'rgba(255,255,255,0.07)', width: 1 },
               ticks: { stroke: 'rgba(255,255,255,0.15)', width: 1 }, font: '12px system-ui, sans-serif',
               labelFont: '12px system-ui, sans-serif' };

  function decodeBase64(text) {
    var bin = atob(text);
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes.buffer;
  }

  // First index whose value is >= x.
  function lowerBound(arr, x) {
    var lo = 0, hi = arr.length;
    while (lo < hi) {
      var mid = (lo + hi) >>> 1;
      if (arr[mid] < x) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function loadRuns() {
    var data = JSON.parse(document.getElementById('hw-data').textContent);
    return data.runs.map(function (r, k) {
      var ms = new Float32Array(decodeBase64(r.ms));
      var t = new Float64Array(ms.length);  // seconds into the run at the end of each frame
      var sum = 0;
      for (var i = 0; i < ms.length; i++) { sum += ms[i]; t[i] = sum / 1000; }
      var frames = r.frames ? new Float64Array(decodeBase64(r.frames)) : null;
      var marks = r.marks.map(function (m) { return { index: m[0], id: m[1] }; });
      var markT = Float64Array.from(marks, function (m) { return t[m.index]; });
      return { k: k, label: r.label, name: r.name, hitchMs: r.hitchMs, hitches: r.hitches || [], ms: ms, t: t,
               median: r.median, p99: r.p99, curve: r.curve, marks: marks, markT: markT,
               frameAt: function (i) { return frames ? frames[i] : r.frame0 + i; } };
    });
  }

  // The frames in [xmin, xmax] as at most two points per pixel column, the shortest and the
  // longest frame of the column in their own order, so every spike keeps its full height. One
  // frame either side keeps the line running to the edges.
  function decimate(run, xmin, xmax, columns) {
    var t = run.t, ms = run.ms, n = t.length;
    var lo = Math.max(0, lowerBound(t, xmin) - 1);
    var hi = Math.min(n, lowerBound(t, xmax) + 1);
    var xs = [], ys = [], i;
    if (hi - lo <= columns * 2) {
      for (i = lo; i < hi; i++) { xs.push(t[i]); ys.push(ms[i]); }
      return [xs, ys];
    }
    var width = (xmax - xmin) / columns;
    i = lo;
    while (i < hi) {
      var end = Math.max(t[i], xmin + (Math.floor((t[i] - xmin) / width) + 1) * width);
      var iMin = i, iMax = i;
      for (; i < hi && t[i] < end; i++) {
        if (ms[i] < ms[iMin]) iMin = i;
        if (ms[i] > ms[iMax]) iMax = i;
      }
      if (iMin === iMax) { xs.push(t[iMin]); ys.push(ms[iMin]); continue; }
      var a = Math.min(iMin, iMax), b = Math.max(iMin, iMax);
      xs.push(t[a], t[b]); ys.push(ms[a], ms[b]);
    }
    return [xs, ys];
  }

  function fmtMs(v) { return v == null ? '\u2014' : v.toFixed(v >= 100 ? 1 : 2) + ' ms'; }

  function chartWidth(el) { return Math.max(320, el.clientWidth); }

  // ---- the frame-time plot ----------------------------------------------------------------------

  function frameText(runs, x) {
    var r = runs[0];
    var i = Math.min(r.t.length - 1, lowerBound(r.t, x));
    return x.toFixed(3) + ' s \u00b7 frame ' + r.frameAt(i);
  }

  function timelineSeries(runs) {
    var series = [{ label: 'time into run', value: function (u, v) { return v == null ? '\u2014' : frameText(runs, v); } }];
    runs.forEach(function (r, k) {
      series.push({ label: runs.length > 1 ? r.label + ': ' + r.name : 'frame time', stroke: COLORS[k],
                    width: 1, spanGaps: true, points: { show: false }, value: function (u, v) { return fmtMs(v); } });
    });
    return series;
  }

  // The HitchMs setting as a dashed line: frames above it are the run's hitches.
  function drawHitchLine(u, ms) {
    if (!(ms > 0) || ms < u.scales.y.min || ms > u.scales.y.max) return;
    var ctx = u.ctx, y = Math.round(u.valToPos(ms, 'y', true));
    ctx.save();
    ctx.strokeStyle = 'rgba(255, 77, 109, 0.75)';
    ctx.lineWidth = devicePixelRatio;
    ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
    ctx.beginPath();
    ctx.moveTo(u.bbox.left, y);
    ctx.lineTo(u.bbox.left + u.bbox.width, y);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = 'rgba(255, 77, 109, 0.95)';
    ctx.font = (11 * devicePixelRatio) + 'px system-ui, sans-serif';
    ctx.textAlign = 'right';
    ctx.fillText('HitchMs ' + ms + ' ms', u.bbox.left + u.bbox.width - 4 * devicePixelRatio, y - 4 * devicePixelRatio);
    ctx.restore();
    document.documentElement.dataset.hwHitchLine = String(ms);
  }

  // Every marker in view is drawn, however many share a pixel column; the selected one is ringed.
  function drawMarks(u, runs, selected) {
    var ctx = u.ctx, xmin = u.scales.x.min, xmax = u.scales.x.max;
    var top = u.bbox.top, size = 5 * devicePixelRatio;
    ctx.save();
    runs.forEach(function (r) {
      ctx.fillStyle = runs.length > 1 ? COLORS[r.k] : MARK_COLOR;
      for (var j = lowerBound(r.markT, xmin); j < r.marks.length && r.markT[j] <= xmax; j++) {
        var m = r.marks[j];
        var px = u.valToPos(r.markT[j], 'x', true);
        var py = Math.max(top + size * 2, u.valToPos(r.ms[m.index], 'y', true) - 4 * devicePixelRatio);
        ctx.beginPath();
        ctx.moveTo(px, py);
        ctx.lineTo(px - size, py - size * 1.6);
        ctx.lineTo(px + size, py - size * 1.6);
        ctx.closePath();
        ctx.fill();
        if (selected && selected.run === r.k && selected.index === m.index) {
          ctx.strokeStyle = '#ffffff';
          ctx.lineWidth = 2 * devicePixelRatio;
          ctx.beginPath();
          ctx.arc(px, py - size * 0.8, size * 2.2, 0, 2 * Math.PI);
          ctx.stroke();
        }
      }
    });
    ctx.restore();
  }

  // The marker nearest a click (within a few pixels), or null.
  function markerAt(u, runs, offsetX, offsetY) {
    var best = null, bestD = 12;
    runs.forEach(function (r) {
      for (var j = lowerBound(r.markT, u.scales.x.min); j < r.marks.length && r.markT[j] <= u.scales.x.max; j++) {
        var m = r.marks[j];
        var dx = Math.abs(u.valToPos(r.markT[j], 'x') - offsetX);
        var dy = Math.min(Math.abs(u.valToPos(r.ms[m.index], 'y') - 8 - offsetY), 30);
        var d = dx + dy / 3;
        if (d < bestD) { bestD = d; best = { run: r.k, index: m.index, id: m.id }; }
      }
    });
    return best;
  }

  function timelineOptions(el, runs, logY, hooks) {
    return {
      width: chartWidth(el), height: 380,
      scales: {
        x: { time: false, auto: false },
        y: { distr: logY ? 3 : 1, range: function (u, dmin, dmax) {
          // A power of ten below keeps the log axis's ticks on round values.
          if (logY) return [Math.pow(10, Math.floor(Math.log10(Math.max(0.1, dmin || 1)))), Math.max(2, (dmax || 1) * 1.6)];
          return [0, Math.max(5, (dmax || 0) * 1.12, runs[0].hitchMs * 1.15)];
        } }
      },
      series: timelineSeries(runs),
      axes: [
        Object.assign({ label: 'time into the run (s)', values: function (u, vals) {
          return vals.map(function (v) { return v == null ? '' : +v.toFixed(3) + ' s'; }); } }, AXIS),
        Object.assign({ label: 'frame time (ms)', size: 64, values: function (u, vals) {
          return vals.map(function (v) { return v == null ? '' : String(+v.toFixed(2)); }); } }, AXIS)
      ],
      cursor: { drag: { x: true, y: false, setScale: true }, bind: { dblclick: function () { return null; } },
                points: { size: 6 } },
      hooks: hooks
    };
  }

  // Wheel zoom, Shift+drag (or middle-button) pan, double-click for everything, and a click on a
  // marker: setRange(min, max) moves the view, onMarker(marker) takes the clicked marker.
  function bindPointer(u, runs, setRange, showAll, onMarker) {
    var over = u.over, downAt = null;
    // Wheel zooms around the pointer.
    over.addEventListener('wheel', function (e) {
      e.preventDefault();
      var x = u.posToVal(e.offsetX, 'x'), lo = u.scales.x.min, hi = u.scales.x.max;
      var f = e.deltaY < 0 ? 0.8 : 1.25;
      setRange(x - (x - lo) * f, x + (hi - x) * f);
    }, { passive: false });
    // Caught before the chart's own drag-to-zoom.
    over.parentNode.addEventListener('mousedown', function (e) {
      if (!(e.shiftKey || e.button === 1)) return;
      e.stopPropagation();
      e.preventDefault();
      var startX = e.clientX, lo = u.scales.x.min, hi = u.scales.x.max;
      var perPx = (hi - lo) / (u.bbox.width / devicePixelRatio);
      function move(ev) { var d = (ev.clientX - startX) * perPx; setRange(lo - d, hi - d); }
      function up() { removeEventListener('mousemove', move); removeEventListener('mouseup', up); }
      addEventListener('mousemove', move);
      addEventListener('mouseup', up);
    }, true);
    over.addEventListener('dblclick', showAll);
    over.addEventListener('mousedown', function (e) { downAt = [e.clientX, e.clientY]; });
    over.addEventListener('click', function (e) {
      if (downAt && Math.abs(e.clientX - downAt[0]) + Math.abs(e.clientY - downAt[1]) > 4) return;
      var best = markerAt(u, runs, e.offsetX, e.offsetY);
      if (best) onMarker(best);
    });
  }

  function timeline(runs) {
    var el = document.getElementById('timeline');
    var fullMin = Infinity, fullMax = -Infinity;
    runs.forEach(function (r) {
      fullMin = Math.min(fullMin, r.t[0]);
      fullMax = Math.max(fullMax, r.t[r.t.length - 1]);
    });
    if (fullMax <= fullMin) fullMax = fullMin + 0.001;
    var logY = false, lastRange = null, selected = null, u = null;

    function columns() { return Math.max(100, Math.round(u ? u.bbox.width / devicePixelRatio : el.clientWidth)); }

    function dataFor(xmin, xmax) {
      var cols = columns();
      var tables = runs.map(function (r) { return decimate(r, xmin, xmax, cols); });
      return tables.length === 1 ? tables[0] : uPlot.join(tables);
    }

    // A new x range brings the frames of that range, decimated for the plot's width.
    function onScale(chart, key) {
      if (key !== 'x') return;
      var min = chart.scales.x.min, max = chart.scales.x.max, cols = columns();
      if (lastRange && lastRange[0] === min && lastRange[1] === max && lastRange[2] === cols) return;
      lastRange = [min, max, cols];
      Promise.resolve().then(function () { chart.setData(dataFor(min, max)); });
    }

    function onDraw(chart) {
      drawHitchLine(chart, runs[0].hitchMs);
      drawMarks(chart, runs, selected);
    }

    function setRange(min, max) {
      var span = max - min, minSpan = 0.002;
      if (span < minSpan) { var mid = (min + max) / 2; min = mid - minSpan / 2; max = mid + minSpan / 2; }
      if (min < fullMin) { max += fullMin - min; min = fullMin; }
      if (max > fullMax) { min -= max - fullMax; max = fullMax; }
      u.setScale('x', { min: Math.max(fullMin, min), max: max });
    }

    function showAll() { setRange(fullMin, fullMax); }

    // A click on a marker leads to its hitch in the table below.
    function onMarker(best) {
      selected = best;
      u.redraw(false);
      if (best.id) revealRow(best.id);
    }

    function make(min, max) {
      if (u) u.destroy();
      lastRange = null;
      u = new uPlot(timelineOptions(el, runs, logY, { setScale: [onScale], draw: [onDraw] }), dataFor(min, max), el);
      u.setScale('x', { min: min, max: max });
      bindPointer(u, runs, setRange, showAll, onMarker);
    }

    make(fullMin, fullMax);
    document.getElementById('reset-zoom').addEventListener('click', showAll);
    document.getElementById('log-y').addEventListener('change', function (e) {
      logY = e.target.checked;
      make(u.scales.x.min, u.scales.x.max);
    });
    addEventListener('resize', function () { u.setSize({ width: chartWidth(el), height: 380 }); });

    return {
      chart: function () { return u; },
      show: function (run, index) {
        var r = runs[run], x = r.t[index];
        var span = Math.min(fullMax - fullMin, Math.max(2, r.ms[index] / 1000 * 40));
        selected = { run: run, index: index };
        setRange(x - span / 2, x + span / 2);
        el.scrollIntoView({ behavior: 'smooth', block: 'center' });
      }
    };
  }

  function revealRow(id) {
    var parts = /^h(\d+)-(\d+)$/.exec(id);
    if (parts && hitchTableOf[+parts[1]]) hitchTableOf[+parts[1]].ensure(+parts[2]);
    var row = document.getElementById(id);
    if (!row) return;
    var detail = document.getElementById(id + '-log');
    if (detail) {
      var d = detail.querySelector('details');
      if (d) d.open = true;
    }
    row.scrollIntoView({ behavior: 'smooth', block: 'center' });
    [row, detail].forEach(function (n) {
      if (!n) return;
      n.classList.remove('flash');
      void n.offsetWidth;
      n.classList.add('flash');
    });
  }

  // ---- the hitch tables: drawn from the data a page at a time, sorted and filtered ---------------

  var PAGE = 200;
  var hitchTableOf = {};  // by run: { ensure(k) } so links and markers can bring a hitch into view

  function el(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text != null) n.textContent = text;  // outside text stays text
    return n;
  }

  function hitchRows(runIndex, k, h) {
    var id = 'h' + runIndex + '-' + k;
    var row = el('tr', 'hitch');
    row.id = id;
    row.dataset.k = k;
    row.dataset.ms = h.ms;
    if (h.index >= 0) { row.dataset.run = runIndex; row.dataset.index = h.index; }
    row.appendChild(el('td', null, String(k + 1)));
    row.appendChild(el('td', null, h.stamp));
    row.appendChild(el('td', 'num', String(h.frame)));
    row.appendChild(el('td', 'num', h.into));
    row.appendChild(el('td', 'num ms', h.msText + ' ms'));
    row.appendChild(el('td', 'num', h.display));
    var last = el('td');
    last.appendChild(el('span', 'lineno', 'line ' + h.line));
    if (h.index >= 0) {
      last.appendChild(document.createTextNode(' '));
      var show = el('button', 'show', 'show on plot');
      show.type = 'button';
      last.appendChild(show);
    }
    row.appendChild(last);
    var detail = el('tr', 'detail');
    detail.id = id + '-log';
    detail.appendChild(el('td'));
    var cell = el('td');
    cell.colSpan = 6;
    if (h.words) cell.appendChild(el('p', 'words', h.words));
    if (h.noReport) cell.appendChild(el('p', 'words no-report', 'no report: ' + h.noReport));
    cell.appendChild(el('pre', 'logline', h.text));
    if (h.report) {
      var d = el('details');
      if (h.open) d.open = true;
      d.appendChild(el('summary', null, 'where the time went (log line ' + h.reportLine + ')' +
                       (h.reportMs ? ' \u00b7 the sampler timed this frame at ' + h.reportMs + ' ms' : '')));
      d.appendChild(el('pre', 'report', h.report));
      cell.appendChild(d);
    }
    detail.appendChild(cell);
    return [row, detail];
  }

  function hitchTables(runs, plot) {
    var params = new URLSearchParams(location.hash.slice(1));
    runs.forEach(function (run) {
      var tools = document.querySelector('.hitch-tools[data-table="' + run.k + '"]');
      var table = document.getElementById('hitch-table-' + run.k);
      if (!tools || !table) return;
      var body = table.tBodies[0], more = document.getElementById('hitch-more-' + run.k);
      var sort = tools.querySelector('.hitch-sort'), min = tools.querySelector('.hitch-min');
      var shownText = tools.querySelector('.hitch-shown');
      var order = [], drawn = 0;
      function drawUpTo(count) {
        var frag = document.createDocumentFragment();
        for (; drawn < Math.min(count, order.length); drawn++) {
          var k = order[drawn];
          hitchRows(run.k, k, run.hitches[k]).forEach(function (r) { frag.appendChild(r); });
        }
        body.appendChild(frag);
        var left = order.length - drawn;
        more.hidden = left === 0;
        more.firstChild.textContent = 'show ' + Math.min(left, PAGE) + ' more of the ' + left + ' not shown';
        table.dataset.drawn = String(drawn);
      }
      function apply() {
        var byMs = sort.value === 'ms', least = +min.value || 0, hitches = run.hitches;
        order = [];
        for (var k = 0; k < hitches.length; k++) if (hitches[k].ms >= least) order.push(k);
        if (byMs) order.sort(function (a, b) { return (hitches[b].ms - hitches[a].ms) || (a - b); });
        body.textContent = '';
        drawn = 0;
        drawUpTo(PAGE);
        shownText.textContent = order.length === hitches.length ? '' : order.length + ' of ' + hitches.length + ' hitches';
        table.dataset.order = byMs ? 'ms' : 'time';
        table.dataset.shown = String(order.length);
      }
      // The address can carry the choice (#sort=ms&min=50), so a page can be shared as it was read.
      if (params.get('sort') === 'ms') sort.value = 'ms';
      if (params.get('min')) min.value = params.get('min');
      sort.addEventListener('change', apply);
      min.addEventListener('input', apply);
      more.firstChild.addEventListener('click', function () { drawUpTo(drawn + PAGE); });
      body.addEventListener('click', function (e) {
        var b = e.target.closest('button.show');
        if (!b) return;
        var row = b.closest('tr');
        plot.show(+row.dataset.run, +row.dataset.index);
      });
      apply();
      hitchTableOf[run.k] = {
        // Draws the rows down to hitch k, clearing the filter if it hides it.
        ensure: function (k) {
          if (order.indexOf(k) < 0) { min.value = 0; apply(); }
          var at = order.indexOf(k);
          if (at >= drawn) drawUpTo(at + 1);
        }
      };
    });
    Array.prototype.forEach.call(document.querySelectorAll('.common a[href^="#h"], .freezes a[href^="#h"]'), function (a) {
      a.addEventListener('click', function (e) {
        e.preventDefault();
        revealRow(a.getAttribute('href').slice(1));
      });
    });
  }

  // ---- distribution -----------------------------------------------------------------------------

  function niceCeil(v) {
    var p = Math.pow(10, Math.floor(Math.log10(v))), m = v / p;
    return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 2.5 ? 2.5 : m <= 5 ? 5 : 10) * p;
  }

  function histogram(runs) {
    var el = document.getElementById('histogram');
    // Range up to well above the p99, so the body of the distribution is readable; longer frames
    // gather in the last bin.
    var top = 0;
    runs.forEach(function (r) { top = Math.max(top, r.p99 * 1.5, r.median * 2); });
    top = niceCeil(Math.max(top, 1));
    var bins = 80, width = top / bins;
    var xs = [];
    for (var b = 0; b <= bins; b++) xs.push(b * width);
    var data = [xs];
    runs.forEach(function (r) {
      var counts = new Array(bins + 1).fill(0);
      for (var i = 0; i < r.ms.length; i++) counts[Math.min(bins - 1, Math.floor(r.ms[i] / width))]++;
      data.push(counts.map(function (c) { return 100 * c / r.ms.length; }));
    });
    var series = [{ label: 'frame time', value: function (u, v) {
      return v == null ? '\u2014' : v.toFixed(1) + '\u2013' + (v + width).toFixed(1) + ' ms'; } }];
    runs.forEach(function (r, k) {
      series.push({ label: runs.length > 1 ? r.label : 'frames', stroke: COLORS[k], width: 1.5,
                    fill: COLORS[k] + '33', paths: uPlot.paths.stepped({ align: 1 }), points: { show: false },
                    value: function (u, v) { return v == null ? '\u2014' : v.toFixed(2) + '%'; } });
    });
    return new uPlot({
      width: chartWidth(el), height: 230, title: 'Share of frames by frame time',
      scales: { x: { time: false }, y: { range: function (u, mn, mx) { return [0, Math.max(1, mx * 1.1)]; } } },
      series: series,
      axes: [Object.assign({ label: 'frame time (ms), last bin: ' + (top - width).toFixed(1) + ' ms and longer' }, AXIS),
             Object.assign({ label: 'frames (%)', size: 56 }, AXIS)],
      cursor: { drag: { x: false, y: false } }
    }, data, el);
  }

  function percentiles(runs) {
    var el = document.getElementById('percentiles');
    var smallest = 100;
    runs.forEach(function (r) { smallest = Math.min(smallest, 100 / r.ms.length); });
    smallest = Math.max(smallest, 0.001);
    // Share of frames slower than the point, from 50% (the median) down to the last frame; the tool
    // gives each point's frame time (one percentile rule, in the tool).
    var xs = runs[0].curve.filter(function (p) { return p[0] >= smallest * 0.999; }).map(function (p) { return p[0]; });
    var data = [xs];
    runs.forEach(function (r) {
      data.push(xs.map(function (e, j) { return r.curve[j][1]; }));
    });
    data = [xs.slice().reverse()].concat(data.slice(1).map(function (d) { return d.slice().reverse(); }));
    var series = [{ label: 'slower than', value: function (u, v) { return v == null ? '\u2014' : +v.toPrecision(3) + '% of frames'; } }];
    runs.forEach(function (r, k) {
      series.push({ label: runs.length > 1 ? r.label : 'frame time', stroke: COLORS[k], width: 2,
                    points: { show: false }, value: function (u, v) { return fmtMs(v); } });
    });
    return new uPlot({
      width: chartWidth(el), height: 230, title: 'Frame time exceeded by a share of frames',
      scales: { x: { time: false, distr: 3, dir: -1, range: function () { return [xs[xs.length - 1], xs[0]]; } }, y: { range: function (u, mn, mx) { return [0, Math.max(5, mx * 1.1)]; } } },
      series: series,
      axes: [Object.assign({ label: 'share of frames slower (%): 1 is the p99, 0.1 the p99.9',
                             values: function (u, vals) { return vals.map(function (v) { return v == null ? '' : +v.toPrecision(3) + '%'; }); } }, AXIS),
             Object.assign({ label: 'frame time (ms)', size: 56 }, AXIS)],
      cursor: { drag: { x: false, y: false } }
    }, data, el);
  }

  // ---- wiring -----------------------------------------------------------------------------------

  // How many pixels of a chart hold a series colour: the browser test reads it, and a reader who
  // sees 0 knows the chart failed.
  function drawnPixels(u) {
    var c = u.ctx.canvas, img = u.ctx.getImageData(0, 0, c.width, c.height).data, lit = 0;
    for (var i = 0; i < img.length; i += 4) if (img[i + 3] > 0 && (img[i] > 60 || img[i + 1] > 60 || img[i + 2] > 60)) lit++;
    return lit;
  }

  function start() {
    var root = document.documentElement;
    try {
      var runs = loadRuns();
      var plot = timeline(runs);
      var hist = histogram(runs);
      var pct = percentiles(runs);
      window.hwReport = { timeline: plot, histogram: hist, percentiles: pct };  // for scripting the page
      hitchTables(runs, plot);
      addEventListener('resize', function () {
        [hist, pct].forEach(function (c) { c.setSize({ width: chartWidth(c.root.parentNode), height: 230 }); });
      });
      // Charts settle in a microtask; count once they have.
      setTimeout(function () {
        root.dataset.hwPlotPixels = drawnPixels(plot.chart());
        root.dataset.hwHistPixels = drawnPixels(hist);
        root.dataset.hwReadyMs = String(Math.round(performance.now()));
        root.dataset.hwStatus = window.hwErrors.length ? 'errors' : 'drawn';
        root.dataset.hwErrors = window.hwErrors.join(' | ');
      }, 50);
    } catch (err) {
      window.hwErrors.push(String(err && err.stack || err));
      root.dataset.hwStatus = 'errors';
      root.dataset.hwErrors = window.hwErrors.join(' | ');
      var box = document.createElement('div');
      box.className = 'warnings';
      box.textContent = 'The charts could not be drawn: ' + err;
      document.querySelector('main').prepend(box);
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start); else start();
})();
