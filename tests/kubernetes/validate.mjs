// Validates the manifests of a kustomize directory (deploy/kubernetes and its keda component):
// every object against its API schema (kubernetes-models; the KEDA ScaledObject against the
// schema of KEDA's CRD, from @kubernetes-models/keda) and for fields its type does not have
// (fields.mjs), then what the schemas cannot see and a fleet of brovikd needs: the objects
// refer to each other correctly, the pods are locked down, and the timings of a drain fit.
//
// usage: node validate.mjs DIR    exits 1 and names each problem when there is one
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { join, relative } from "node:path";
import { parseAllDocuments, parse } from "yaml";
import { StatefulSet } from "kubernetes-models/apps/v1";
import { Service } from "kubernetes-models/v1";
import { PodDisruptionBudget } from "kubernetes-models/policy/v1";
import { NetworkPolicy } from "kubernetes-models/networking.k8s.io/v1";
import { ScaledObject } from "@kubernetes-models/keda/keda.sh/v1alpha1";
import { unknownFields } from "./fields.mjs";

// Each kind's model (its schema) and its type declarations (its fields, for fields.mjs).
const models = {
  "apps/v1 StatefulSet": [StatefulSet, "kubernetes-models/apps/v1/StatefulSet"],
  "v1 Service": [Service, "kubernetes-models/v1/Service"],
  "policy/v1 PodDisruptionBudget": [PodDisruptionBudget, "kubernetes-models/policy/v1/PodDisruptionBudget"],
  "networking.k8s.io/v1 NetworkPolicy": [NetworkPolicy, "kubernetes-models/networking.k8s.io/v1/NetworkPolicy"],
  "keda.sh/v1alpha1 ScaledObject": [ScaledObject, "@kubernetes-models/keda/keda.sh/v1alpha1/ScaledObject"],
};

// The metrics brovikd exports that make sense to scale on.
const scalingMetrics = ["brovik_sessions", "brovik_commands_in_flight", "brovik_mcp_sessions",
  "brovik_event_streams", "brovik_commands_total", "brovik_http_connections_open"];

// Reads DIR's kustomization and the files it lists, recursing into its components.
// Returns { objects: [{ file, object }], problems: [text] }.
export function load(dir, root = dir) {
  const problems = [];
  const objects = [];
  const name = relative(root, join(dir, "kustomization.yaml")) || "kustomization.yaml";
  const kustomizationFile = join(dir, "kustomization.yaml");
  if (!existsSync(kustomizationFile)) return { objects, problems: [`${name}: missing`] };
  const kustomization = parse(readFileSync(kustomizationFile, "utf8"));
  const kinds = { "kustomize.config.k8s.io/v1beta1": "Kustomization",
    "kustomize.config.k8s.io/v1alpha1": "Component" };
  if (kinds[kustomization.apiVersion] !== kustomization.kind)
    problems.push(`${name}: apiVersion ${kustomization.apiVersion} with kind ${kustomization.kind}`);
  if (kustomization.namespace) problems.push(`${name}: sets a namespace; the manifests name none`);
  const listed = kustomization.resources ?? [];
  for (const file of readdirSync(dir).filter((f) => /\.ya?ml$/.test(f)))
    if (file !== "kustomization.yaml" && !listed.includes(file))
      problems.push(`${relative(root, join(dir, file))}: not listed in ${name}, so never applied`);
  for (const entry of listed) {
    const path = join(dir, entry);
    const file = relative(root, path);
    if (!existsSync(path)) {
      problems.push(`${name}: lists ${entry}, which does not exist`);
      continue;
    }
    for (const document of parseAllDocuments(readFileSync(path, "utf8"))) {
      if (document.errors.length) {
        problems.push(`${file}: ${document.errors[0].message}`);
        continue;
      }
      const object = document.toJS();
      if (object) objects.push({ file, object });
    }
  }
  for (const sub of readdirSync(dir, { withFileTypes: true }))
    if (sub.isDirectory() && existsSync(join(dir, sub.name, "kustomization.yaml"))) {
      const inner = load(join(dir, sub.name), root);
      objects.push(...inner.objects);
      problems.push(...inner.problems);
    }
  return { objects, problems };
}

function schemaProblems({ file, object }) {
  const where = `${file}: ${object.kind ?? "?"} ${object.metadata?.name ?? "?"}`;
  const model = models[`${object.apiVersion} ${object.kind}`];
  if (!model) return [`${where}: no schema for ${object.apiVersion} ${object.kind}`];
  const [Model, declarations] = model;
  const problems = unknownFields(object, declarations).map((path) => `${where}: unknown field ${path}`);
  try {
    new Model(object).validate();
  } catch (error) {
    problems.push(`${where}: ${error.message}`);
  }
  return problems;
}

// Whether a label selector (matchLabels, or a Service's plain map) picks pods with `labels`.
function selects(selector, labels) {
  const wanted = selector?.matchLabels ?? selector ?? {};
  const keys = Object.keys(wanted);
  return keys.length > 0 && keys.every((key) => labels?.[key] === wanted[key]);
}

// What the fleet needs beyond the schemas; `objects` as `load` returns them.
export function fleetProblems(objects) {
  const problems = [];
  const all = objects.map((o) => o.object);
  const of = (kind) => all.filter((o) => o.kind === kind);
  for (const { file, object } of objects)
    if (object.metadata?.namespace)
      problems.push(`${file}: ${object.kind} ${object.metadata.name} names a namespace`);

  const sets = of("StatefulSet");
  if (sets.length !== 1) return [...problems, `expected one StatefulSet, found ${sets.length}`];
  const set = sets[0];
  const name = set.metadata.name;
  const pod = set.spec?.template?.spec ?? {};
  const labels = set.spec?.template?.metadata?.labels;
  const container = (pod.containers ?? [])[0] ?? {};
  const env = container.env ?? [];
  const envValue = (key) => env.find((e) => e.name === key)?.value;
  const ports = container.ports ?? [];
  const httpPort = ports.find((p) => p.containerPort === 8989);
  if (!httpPort) problems.push(`StatefulSet ${name}: no container port 8989`);
  if (!selects(set.spec?.selector, labels))
    problems.push(`StatefulSet ${name}: its selector does not pick its own pods`);

  const services = of("Service");
  const headless = services.find((s) => s.metadata.name === set.spec?.serviceName);
  if (!headless || headless.spec?.clusterIP !== "None")
    problems.push(`StatefulSet ${name}: serviceName ${set.spec?.serviceName} names no headless Service`);
  if (!services.some((s) => s.spec?.clusterIP !== "None"))
    problems.push("no regular Service for new clients");
  for (const service of services) {
    if (!selects(service.spec?.selector, labels))
      problems.push(`Service ${service.metadata.name}: its selector does not pick the pods`);
    for (const port of service.spec?.ports ?? []) {
      const target = port.targetPort ?? port.port;
      const found = ports.find((p) => p.name === target || p.containerPort === target);
      if (found?.containerPort !== 8989)
        problems.push(`Service ${service.metadata.name}: port ${port.port} reaches no container port 8989`);
    }
  }
  for (const kind of ["PodDisruptionBudget", "NetworkPolicy"]) {
    const found = of(kind);
    if (found.length === 0) problems.push(`no ${kind}`);
    for (const object of found) {
      const selector = kind === "NetworkPolicy" ? object.spec?.podSelector : object.spec?.selector;
      if (!selects(selector, labels))
        problems.push(`${kind} ${object.metadata.name}: its selector does not pick the pods`);
    }
  }
  for (const policy of of("NetworkPolicy")) {
    const rules = policy.spec?.ingress ?? [];
    const open = rules.length === 0 ? [] : rules.flatMap((r) => r.ports ?? [{ port: "any" }]);
    if (!policy.spec?.policyTypes?.includes("Ingress") ||
        !open.every((p) => p.port === 8989 || p.port === httpPort?.name) || open.length === 0)
      problems.push(`NetworkPolicy ${policy.metadata.name}: ingress must be allowed on port 8989 only`);
  }

  // The pod's own address, from fields defined before it: $(VAR) sees only earlier variables.
  const instance = envValue("BROVIK_INSTANCE") ?? "";
  const expected = `$(POD_NAME).${set.spec?.serviceName}.$(POD_NAMESPACE).svc.cluster.local:8989`;
  if (instance !== expected)
    problems.push(`StatefulSet ${name}: BROVIK_INSTANCE is "${instance}", not "${expected}"`);
  for (const [variable, field] of [["POD_NAME", "metadata.name"], ["POD_NAMESPACE", "metadata.namespace"]]) {
    const at = env.findIndex((e) => e.name === variable);
    if (at < 0 || env[at].valueFrom?.fieldRef?.fieldPath !== field)
      problems.push(`StatefulSet ${name}: ${variable} does not come from ${field}`);
    else if (at > env.findIndex((e) => e.name === "BROVIK_INSTANCE"))
      problems.push(`StatefulSet ${name}: ${variable} is defined after BROVIK_INSTANCE uses it`);
  }
  const regular = services.find((s) => s.spec?.clusterIP !== "None");
  const allowed = (envValue("BROVIK_ALLOW_HOSTS") ?? "").split(",");
  if (regular && !allowed.includes(regular.metadata.name))
    problems.push(`StatefulSet ${name}: BROVIK_ALLOW_HOSTS lacks the Service name ${regular.metadata.name}`);

  // Probes: alive while the browser is there, ready per /readyz, both with the token.
  const probePath = (probe) => {
    const command = probe?.exec?.command ?? [];
    return command[0] === "brovik-probe" ? command[1] : undefined;
  };
  if (probePath(container.livenessProbe) !== "/health")
    problems.push(`StatefulSet ${name}: the liveness probe must be brovik-probe /health`);
  if (probePath(container.readinessProbe) !== "/readyz")
    problems.push(`StatefulSet ${name}: the readiness probe must be brovik-probe /readyz`);

  // The drain fits in the grace period, after the preStop pause.
  const preStop = container.lifecycle?.preStop?.exec?.command ?? [];
  const pause = preStop[0] === "sleep" ? Number(preStop[1]) : 0;
  // brovikd's -drain-timeout takes whole seconds.
  const drainText = envValue("BROVIK_DRAIN_TIMEOUT") ?? "";
  const drain = /^\d+$/.test(drainText) ? Number(drainText) : NaN;
  const grace = pod.terminationGracePeriodSeconds ?? 30;
  if (Number.isNaN(drain)) problems.push(`StatefulSet ${name}: BROVIK_DRAIN_TIMEOUT is not a whole number of seconds`);
  else if (grace <= pause + drain)
    problems.push(`StatefulSet ${name}: terminationGracePeriodSeconds ${grace} leaves no time ` +
      `after preStop (${pause} s) and the drain (${drain} s)`);

  // Locked down: not root, no privileges, read-only root with writable emptyDirs.
  const security = container.securityContext ?? {};
  const podSecurity = pod.securityContext ?? {};
  if (!(security.runAsNonRoot ?? podSecurity.runAsNonRoot))
    problems.push(`StatefulSet ${name}: runAsNonRoot is not set`);
  if (security.readOnlyRootFilesystem !== true)
    problems.push(`StatefulSet ${name}: the root file system is not read-only`);
  if (security.allowPrivilegeEscalation !== false)
    problems.push(`StatefulSet ${name}: privilege escalation is allowed`);
  if (!security.capabilities?.drop?.includes("ALL"))
    problems.push(`StatefulSet ${name}: capabilities are not all dropped`);
  if ((security.seccompProfile ?? podSecurity.seccompProfile)?.type !== "RuntimeDefault")
    problems.push(`StatefulSet ${name}: the seccomp profile is not RuntimeDefault`);
  const volumes = Object.fromEntries((pod.volumes ?? []).map((v) => [v.name, v]));
  const mountAt = (path) => (container.volumeMounts ?? []).find((m) => m.mountPath === path);
  for (const path of ["/tmp", "/data", "/dev/shm"]) {
    const volume = volumes[mountAt(path)?.name];
    if (!volume?.emptyDir) problems.push(`StatefulSet ${name}: ${path} is no emptyDir mount`);
  }
  if (volumes[mountAt("/dev/shm")?.name]?.emptyDir?.medium !== "Memory")
    problems.push(`StatefulSet ${name}: /dev/shm is not in memory`);
  const tokenFile = envValue("BROVIK_TOKEN_FILE") ?? "/run/secrets/brovik/token";
  const tokenMount = (container.volumeMounts ?? []).find((m) => tokenFile.startsWith(`${m.mountPath}/`));
  if (!volumes[tokenMount?.name]?.secret)
    problems.push(`StatefulSet ${name}: the token file ${tokenFile} is not in a mounted Secret`);
  for (const bound of ["requests", "limits"])
    if (!container.resources?.[bound]?.memory || !container.resources?.[bound]?.cpu)
      problems.push(`StatefulSet ${name}: resources.${bound} lacks cpu or memory`);

  for (const scaled of of("ScaledObject")) {
    const target = scaled.spec?.scaleTargetRef ?? {};
    if (target.kind !== "StatefulSet" || target.name !== name)
      problems.push(`ScaledObject ${scaled.metadata.name}: scales ${target.kind} ${target.name}, not StatefulSet ${name}`);
    for (const trigger of scaled.spec?.triggers ?? [])
      if (trigger.type === "prometheus" &&
          !scalingMetrics.some((m) => new RegExp(`\\b${m}\\b`).test(trigger.metadata?.query ?? "")))
        problems.push(`ScaledObject ${scaled.metadata.name}: the query names no brovik metric`);
  }
  return problems;
}

export function objectProblems(objects) {
  return [...objects.flatMap(schemaProblems), ...fleetProblems(objects)];
}

export function check(dir) {
  const { objects, problems } = load(dir);
  return [...problems, ...objectProblems(objects)];
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  const dir = process.argv[2];
  const problems = check(dir);
  for (const problem of problems) console.error(`kubernetes: ${problem}`);
  if (problems.length) process.exit(1);
  console.log(`kubernetes: ${dir}: ${load(dir).objects.length} objects valid`);
}
