"use strict";
// The status page: fills the figures from /api/summary and draws the last
// hour from /api/history, every few seconds. A miner that asks for a token
// gets it from "#token=..." in the address (kept for this tab only and taken
// out of the address at once) or from the form it shows.

const REFRESH_MS = 5000;
const TOKEN_KEY = "korvane-status-token";
let token = sessionStorage.getItem(TOKEN_KEY) || "";

function takeTokenFromAddress() {
  const match = /^#token=(.+)$/.exec(location.hash);
  if (!match) return;
  token = decodeURIComponent(match[1]);
  sessionStorage.setItem(TOKEN_KEY, token);
  history.replaceState(null, "", location.pathname);
}

class Unauthorized extends Error {}

async function getJson(path) {
  const headers = token ? { Authorization: "Bearer " + token } : {};
  const response = await fetch(path, { headers, cache: "no-store" });
  if (response.status === 401) throw new Unauthorized();
  if (!response.ok) throw new Error(path + " answered " + response.status);
  return response.json();
}

const counts = new Intl.NumberFormat("en-US");
const rates = new Intl.NumberFormat("en-US", { minimumFractionDigits: 1, maximumFractionDigits: 1 });

function duration(seconds) {
  const s = Math.floor(seconds);
  if (s < 60) return s + "s";
  if (s < 3600) return Math.floor(s / 60) + "m" + (s % 60) + "s";
  return Math.floor(s / 3600) + "h" + Math.floor((s % 3600) / 60) + "m";
}

function shown(field, value) {
  if (value === null || value === undefined || value === "") return "–";
  if (field === "uptime_seconds") return duration(value);
  if (field === "solutions.last_time") {
    const age = (Date.now() - Date.parse(value)) / 1000;
    return duration(Math.max(age, 0)) + " ago";
  }
  if (field.startsWith("attempts.per_second")) return rates.format(value);
  if (typeof value === "number") return counts.format(value);
  return String(value);
}

function valueAt(record, field) {
  return field.split(".").reduce((part, key) => (part == null ? undefined : part[key]), record);
}

function fill(summary) {
  for (const element of document.querySelectorAll("[data-field]")) {
    const value = valueAt(summary, element.dataset.field);
    element.dataset.value = value === null || value === undefined ? "" : String(value);
    element.textContent = shown(element.dataset.field, value);
  }
  const state = document.getElementById("state");
  state.className = summary.status === "Mining active" ? "active" : "other";
  document.title = (summary.miner.name || "Korvane miner") + " · " + rates.format(summary.attempts.per_second_60s) + " attempts/s";
}

function cssColor(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// A round axis maximum at or above `value`: 1, 2 or 5 times a power of ten.
function niceMax(value) {
  if (!(value > 0)) return 1;
  const power = Math.pow(10, Math.floor(Math.log10(value)));
  for (const step of [1, 2, 5, 10]) {
    if (step * power >= value) return step * power;
  }
  return 10 * power;
}

function spanLabel(seconds) {
  return seconds >= 120 ? Math.round(seconds / 60) + " min ago" : Math.round(seconds) + " s ago";
}

function drawChart(history) {
  const canvas = document.getElementById("chart");
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  g.scale(ratio, ratio);
  g.clearRect(0, 0, width, height);

  const samples = history.samples;
  const span = history.interval_seconds * history.samples_kept;
  const end = samples.length ? samples[samples.length - 1].time : Date.now() / 1000;
  const left = 8, right = width - 8, top = 18, bottom = height - 22;
  const x = (time) => right - ((end - time) / span) * (right - left);
  const rateMax = niceMax(Math.max(0, ...samples.map((s) => s.attempts_per_second)));
  const foundMax = Math.max(1, ...samples.map((s) => s.solutions));
  const y = (value, max) => bottom - (value / max) * (bottom - top);

  g.font = "12px system-ui, 'DejaVu Sans', sans-serif";
  g.strokeStyle = cssColor("--grid");
  g.fillStyle = cssColor("--muted");
  g.lineWidth = 1;
  const gridLines = [0, 0.5, 1].map((share) => Math.round(y(share * rateMax, rateMax)) + 0.5);
  for (const lineY of gridLines) {
    g.beginPath(); g.moveTo(left, lineY); g.lineTo(right, lineY); g.stroke();
  }
  g.textAlign = "left";
  g.fillText(spanLabel(span), left, height - 6);
  g.textAlign = "right";
  g.fillText("now", right, height - 6);

  const barWidth = Math.max(2, ((right - left) / history.samples_kept) * 0.8);
  g.fillStyle = cssColor("--found");
  for (const sample of samples) {
    if (sample.solutions > 0) {
      const barTop = y(sample.solutions, foundMax * 2);
      g.fillRect(x(sample.time) - barWidth / 2, barTop, barWidth, bottom - barTop);
    }
  }

  g.strokeStyle = cssColor("--rate");
  g.lineWidth = 2;
  g.lineJoin = "round";
  g.beginPath();
  samples.slice(1).forEach((sample, i) => {
    const px = x(sample.time), py = y(sample.attempts_per_second, rateMax);
    if (i === 0) g.moveTo(px, py); else g.lineTo(px, py);
  });
  g.stroke();

  // The scale last, on a patch of the card's colour, so the line never hides it.
  g.textAlign = "left";
  [0.5, 1].forEach((share, i) => {
    const label = counts.format(share * rateMax) + " /s";
    const labelY = gridLines[i + 1] - 4;
    g.fillStyle = cssColor("--card");
    g.fillRect(left, labelY - 12, g.measureText(label).width + 6, 15);
    g.fillStyle = cssColor("--muted");
    g.fillText(label, left + 3, labelY);
  });
  canvas.dataset.drawn = String(samples.length);
}

function showProblem(text) {
  const problem = document.getElementById("problem");
  problem.textContent = text;
  problem.hidden = !text;
}

async function refresh() {
  try {
    const [summary, history] = await Promise.all([getJson("/api/summary"), getJson("/api/history")]);
    document.getElementById("token-form").hidden = true;
    fill(summary);
    drawChart(history);
    showProblem("");
  } catch (error) {
    if (error instanceof Unauthorized) {
      document.getElementById("token-form").hidden = false;
      showProblem(token ? "The token was not accepted." : "");
    } else {
      showProblem("The miner does not answer: " + error.message);
    }
  }
}

function askForToken(event) {
  event.preventDefault();
  token = document.getElementById("token").value.trim();
  sessionStorage.setItem(TOKEN_KEY, token);
  refresh();
}

takeTokenFromAddress();
document.getElementById("token-form").addEventListener("submit", askForToken);
refresh();
setInterval(refresh, REFRESH_MS);
