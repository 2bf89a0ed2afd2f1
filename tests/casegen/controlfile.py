"""The control file of a recipe (tests/casegen/casegen.py).

render(recipe, zones, period, areas, chains, state) writes every section the
program reads, with the modules of the recipe switched on and the others off.
Every run writes its end state as double binary grids (write code 3), which
carry it exactly; state "read" starts from the state files of state_files().
"""


def state_files(recipe):
    """The files a warm start reads, as the first part writes them."""
    m = recipe["modules"]
    names = ["theta.stack", "hh.stack", "hgeo.stack", "gw.asc", "gwtheta.asc", "gwlevel.asc", "baseflow.asc",
             "pond.asc", "storage.txt_0"]
    if m["heat"]:
        # The lower boundary temperature of the heat transfer (instance 0's
        # file: warm starts run on one instance).
        names += ["temper.stack", "se.stack", "T_Lower_Boundary_Condition_000"]
    if m["snow"]:
        names += ["snow_solid.asc", "snow_liquid.asc", "snow_storage.asc", "snow_days.asc", "snow_age.asc"]
    if m["interception"]:
        names += ["interception_storage.asc"] + ["interception_storage_Layer_%d.asc" % i for i in range(1, 4)]
        if m.get("interception_method", 1) >= 21:
            names += ["canopy_%d.asc" % i for i in range(10)]
    if m["surface_routing"]:
        names += ["surface_storage.asc"]
    return names


def meteo_names(recipe):
    names = ["temperature", "precipitation", "air_humidity", "wind_speed", "global_radiation", "sunshine_duration"]
    if recipe["modules"]["et"] == 4:
        # The method of the 14 o'clock values reads them under names of their own.
        names += ["temperature_14", "air_humidity_14"]
    return names


def render(recipe, zones, period, areas, chains, state="write"):
    m = recipe["modules"]
    hourly = recipe["hourly"]
    dt = 60 if hourly else 1440
    warm = state == "read"
    (y0, mo0, d0, h0), (y1, mo1, d1, h1) = period
    nz = recipe["zones"]
    out = []
    w = out.append
    w("# A generated case (tests/casegen/casegen.py), seed %d\n" % recipe["seed"])
    w("[output_interval]\n24       output control\n0        search radius warning\n0        third switch\n")
    w("%d       minutes to the end of the interval\n" % (60 if hourly else 0))
    w("WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    w("[output_list]\n0\n")
    w("[coordinates]\n%.2f     latitude\n%.2f      longitude\n15       reference meridian\n1        time shift\n"
      % (45 + recipe["seed"] % 10, 6 + recipe["seed"] % 5))
    names = meteo_names(recipe)
    w("[meteo_data_count]\n%d\n[meteo_names]\n%s\n" % (len(names), "\n".join(names)))
    w("[model_time]\n%d start hour\n%d start day\n%d start month\n%d start year\n"
      "%d end hour\n%d end day\n%d end month\n%d end year\n" % (h0, d0, mo0, y0, h1, d1, mo1, y1))
    # Land uses: parameters at four days of the year.
    w("[landuse_table]\n%d        number of land uses\n" % len(recipe["landuses"]))
    for lu in recipe["landuses"]:
        lai = " ".join("%g" % v for v in lu["lai"])
        w("%d %s { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5; "
          "IntercepCap = %g;\n  JulDays = 110 140 250 280; Albedo = %g %g %g %g; rsc = %g %g %g %g; LAI = %s;\n"
          "  Z0 = %g %g %g %g; VCF = %g %g %g %g; RootDepth = %g %g %g %g; AltDep = 0 0 0 0; }\n"
          % ((lu["code"], lu["name"], lu["icap"]) + (lu["albedo"],) * 4 + (lu["rsc"],) * 4 + (lai,)
             + (lu["z0"],) * 4 + (lu["vcf"],) * 4 + (lu["root"],) * 4))
    w("[soil_table]\n%d        number of soil types\n" % len(recipe["soils"]))
    for s in recipe["soils"]:
        w("%d %s { method = MultipleHorizons; layers = %d; thickness = %g; ksat = %g;\n"
          "  theta_sat = %g; theta_res = %g; alpha = %g; Par_n = %g; }\n"
          % (s["code"], s["name"], s["layers"], s["thickness"], s["ksat"], s["theta_sat"], s["theta_res"],
             s["alpha"], s["n"]))
    w(irrigation(recipe, dt))
    if m.get("radiation_correction"):
        w("[radiation_correction]\n1\n%d\n2\nexposure_temperature.asc\n0\n2.0\nexposure_factor.asc\n0\n"
          "shadow.asc\n0\n1\n%d\n" % (dt, 2 if dt == 60 else 12))
    else:
        w("[radiation_correction]\n0   switch\n%d  time interval\n" % dt)
    w(unsatzon(recipe, dt, warm))
    if m["heat"]:
        w(HEAT)
    w("[lake_model]\n0        lakes off\n2        initialization method\n")
    w(snow(recipe, dt, warm) if m["snow"] else "[snow_model]\n0\n%d\n" % dt)
    w("[groundwater_flow]\n0\n%d\n" % dt)
    w(surface_routing(recipe, dt, warm) if m["surface_routing"] else "[SurfaceRoutingModel]\n0\n%d\n" % dt)
    w("[RegionalSuperposition]\n0\n%d\n[SiltingUpModel]\n0\n%d\n" % (dt, dt))
    if m["interception"]:
        method = m.get("interception_method", 1)
        w("[interception_model]\n1        switch\n%d\n%d        method\nthroughfall.asc\n0\nthroughfall.stat 2001\n"
          "interception_evaporation.asc\n0\ninterception_evaporation.stat 2001\ninterception_storage.asc\n3\n"
          "interception_storage.stat 2001\n0.2\n%d        storages from the state grids\n"
          % (dt, method, 1 if warm else 0))
        if method >= 21:
            # The canopy's snow: the climate below the canopy (0-3), then load,
            # age, albedo, sublimation (4-7) and the unloads; the grids kept as
            # state. The load and the sublimation tables close the balance.
            for i in range(10):
                w("canopy_%d.asc\n3\ncanopy_%d.stat %d\n" % (i, i, 2001 if i < 8 else 0))
            w("0.1      minimum LAI\n0.01     minimum roughness\n1.0      LAI scaling\n")
    else:
        w("[interception_model]\n0\n%d\n" % dt)
    w(evapotranspiration(recipe, dt) if m["et"] else "[evapotranspiration]\n0\n%d\n" % dt)
    w("[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n")
    grids = ["zones.asc zonegrid_soilmodel 0", "soil.asc soil_types 0", "landuse.asc landuse 0",
             "albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2",
             "maxpond.asc max_ponding_storage fillcode = 0 readcode = 0 defaultValue = 0.02",
             "lakes.asc lake_codes fillcode = 0 readcode = 0 defaultValue = -9999"]
    if not m["et"]:
        grids += ["pt0.asc pot_transpiration0 fillcode = 0 readcode = 0 defaultValue = %g" % (0.1 if hourly else 2),
                  "pt1.asc pot_transpiration1 fillcode = 0 readcode = 0 defaultValue = %g" % (0.1 if hourly else 2),
                  "rt0.asc real_transpiration0 fillcode = 0 readcode = 0 defaultValue = 0 "
                  "statfile = real_evapotranspiration.stat statcode = 2001",
                  "rt1.asc real_transpiration1 fillcode = 0 readcode = 0 defaultValue = 0",
                  "pe.asc potential_evaporation fillcode = 0 readcode = 0 defaultValue = 0",
                  "re.asc real_evaporation fillcode = 0 readcode = 0 defaultValue = 0",
                  "ser.asc SurfaceEvaporationResistance fillcode = 0 readcode = 0 defaultValue = 100",
                  "ie0.asc interception_evaporation0 fillcode = 0 readcode = 0 defaultValue = 0"]
    if m["surface_routing"]:
        grids += ["river_links.asc river_links 0", "river_depth.asc river_depth 0", "river_width.asc river_width 0",
                  "surface_storage.asc SurfStorSiltingUp fillcode = 0 readcode = %d defaultValue = 0 writecode = 3"
                  % (1 if warm else 0)]
    if m.get("irrigation"):
        grids += ["irrcodes.asc irrigation_codes fillcode = 0 readcode = 1 defaultValue = 0"]
    if m.get("tracer"):
        grids += ["tracer_in.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = %g"
                  % recipe["tracer_conc"]]
    w("[standard_grids]\n%d\n%s\n" % (len(grids), "\n".join(grids)))
    w("[variable_grids]\n0\n")
    if m.get("tracer"):
        c = recipe["tracer_conc"]
        w("[substance_transport]\n1\nTrc non_radioactive evaporating min_conc = 0 max_conc = 1000 mg/l soilini = %g "
          "gwini = %g statcode = 2001 gridcode = 3 path = ./ statext = stat gridext = asc\n" % (c, c))
    else:
        w("[substance_transport]\n0\n")
    w("[region_transition_distance]\n2000\n")
    if m.get("precipitation_correction"):
        w("[precipitation_correction]\n1\n0.5\n1.02\n0.01\n1.1\n0.1\n")
    else:
        w("[precipitation_correction]\n0 do it\n0 threshold\n0 a\n0 b\n0 c\n0 d\n")
    for name in names:
        w(interpolation(recipe, name))
    w(routing(recipe, dt, areas, chains))
    return "".join(out)


def irrigation_days(recipe):
    """(month, day) of the first days of the run (the whole run's, whatever
    part of it a control file covers)."""
    import datetime
    start = datetime.date(recipe["year"], recipe["month"], recipe["day"])
    span = 1 + (recipe["steps"] // 24 if recipe["hourly"] else recipe["steps"])
    return [((start + datetime.timedelta(days=k)).month, (start + datetime.timedelta(days=k)).day)
            for k in range(0, span + 1)]


def irrigation(recipe, dt):
    m = recipe["modules"]
    method = m.get("irrigation", 0)
    if not method:
        return "[irrigation]\n0        no irrigation\n%d\n" % dt
    origin = m["irrigation_origin"]
    text = ["[irrigation]\n1        irrigation on\n%d\nirr_gw.stat 2001\nirr_sw.stat 2001\n"
            "[irrigation_table]\n1 plots\n" % dt]
    days = irrigation_days(recipe)
    amount = 5 + recipe["seed"] % 20
    if method == 1:
        text.append("1 plot 1 %d 30 50\n%d\n%s\n" % (origin, len(days), " ".join(
            "%d %d %d" % (mo, d, amount + k) for k, (mo, d) in enumerate(days))))
    elif method == 2:
        mo, d = days[min(1, len(days) - 1)]
        text.append("1 plot 2 %d 30 50 starting from %d %d with %d mm %d times every 1 days\n"
                    % (origin, mo, d, amount, len(days)))
    else:
        text.append("1 plot 4 %d 0.7\n" % origin)
    return "".join(text)


def interpolation(recipe, name):
    m = recipe["modules"]
    method = {"temperature": m["temperature_method"], "precipitation": m["precipitation_method"]}.get(name, 1)
    limits = {"temperature": (-60, 50), "temperature_14": (-60, 50), "air_humidity_14": (0, 1), "precipitation": (0, 500), "air_humidity": (0, 1), "wind_speed": (0, 60),
              "global_radiation": (0, 1500), "sunshine_duration": (0, 1)}[name]
    if method in (10, 11):
        params = "9000 9500 100 0 20 -0.0065"
    elif method == 12:
        params = "-0.0065"
    else:
        params = "none"
    statcode = 4001 if name == "precipitation" else 2001
    fraction = 0.3 if method == 11 else 1.0
    stations = name[:-3] if name.endswith("_14") else name
    return ("[%s]\n%d\n%s.txt\n%s\n%s.asc\n0\n1.0\n%s.stat %d\n9998\n2\n%g\n100000\n0\n1\n%g\n%g\n%g\n%g\n0\n"
            % ((name, method, stations, params, name, name, statcode, fraction) + limits + limits))


def unsatzon(recipe, dt, warm):
    m = recipe["modules"]
    nz = recipe["zones"]
    grid_codes = {"theta.stack": 3, "hh.stack": 3, "hgeo.stack": 3, "gw.asc": 3, "gwtheta.asc": 3,
                  "gwlevel.asc": 3, "baseflow.asc": 3, "pond.asc": 3}
    grids = ["sb05.asc", "sb1.asc", "wurz.asc", "theta.stack", "hh.stack", "hgeo.stack", "qunten.stack", "gw.asc",
             "gwtheta.asc", "gwn.asc", "gwlevel.asc", "qdrain.asc", "satt.asc", "infex.asc", "qd.asc", "qi.asc",
             "baseflow.asc", "gwin.asc", "gwex.asc", "pond.asc", "uprise.asc", "percol.asc", "macro.asc",
             "irrig.asc"]
    text = ["[unsatzon_model]\n1        flow control\n%d\n%d        method\n0        surface water interaction\n"
            "%d        pond\n0        drainage\n0        clay\n1e-8\n%d        ini_gw_level\n"
            % (dt, m["soil_method"], m["ponding"], 1 + recipe["seed"] % 4)]
    for name, code in (("qdrain", 0), ("gwstand", 2001), ("gwn", 0), ("sb1", 2001), ("sb2", 2001), ("root", 0),
                       ("infex", 0), ("pond", 2001 if m["ponding"] else 0), ("qd", 2001), ("qi", 2001),
                       ("qb", 2001), ("qg", 2001), ("gwin", 0), ("gwex", 0), ("macro", 0), ("infilt", 0)):
        text.append("%s.stat %d\n" % (name, code))
    for g in grids:
        text.append("%s\n%d\n" % (g, grid_codes.get(g, 0)))
    text.append("%d %d      control point\nqbottom.txt\ntheta.txt\nhhyd.txt\nother.txt\netr.txt\ninterflow.txt\n"
                % (recipe["rows"] // 2 + 1, recipe["cols"] // 2 + 1))
    kd = 1 + recipe["seed"] % 7
    ki = 10 + recipe["seed"] % 30
    text.append("1 %d      subbasin codes\n%d %d\n%d %d\n0.5 0.5\n5 5\n0.1 0.1\n0.3 0.3\n"
                % (nz, kd, kd + 1, ki, ki + 5))
    text.append("%d        read control\nstorage.txt\n" % (1 if warm else 0))
    if m["soil_method"] == 3:
        text.append("60       minimum water step (s)\nsubsteps.stat 0\nsubsteps.asc\n0\n")
    return "".join(text)


HEAT = """[heat_transfer]
1        switch
1        method
0
0
12       dTModLowBoundBase
-0.007   dTModLapseRate
800
1500
0.58
1e-10
0.5562
2.33
4187
1940
2090
334000
1000
1.22
0.5
60
1800
1
1
temper.txt
temper.stat 2001
temper.stack
3
thaw.asc
0
se.stack
3
"""


def snow(recipe, dt, warm):
    return ("[snow_model]\n1        flow control\n%d\n%d        method\n1\n1\n0\n0.1\n0.25\n"
            "3 3 3.5 3.5 3.5 3.5 3.5 3.5 3.5 3.5 3 3\n2\n0.5\n0.01\n0.5\n1.5\n0.4\n0.9\n"
            "rain_fraction.asc\n0\nrain_fraction.stat 0\nsnow_fraction.asc\n0\nsnow_fraction.stat 0\n"
            "snow_days.asc\n3\nsnow_days.stat 0\nsnow_age.asc\n3\nsnow_age.stat 0\nsnow_albedo.stat 0\n"
            "snow_outflow.asc\n0\nsnow_outflow.stat 2001\nsnow_melt.asc\n0\nsnow_melt.stat 2001\n"
            "snow_solid.asc\n3\nsnow_liquid.asc\n3\nsnow_storage.stat 2001\nsnow_storage.asc\n3\n%d\n"
            % (dt, recipe["modules"]["snow"], 1 if warm else 0))


def surface_routing(recipe, dt, warm):
    method = recipe["modules"]["surface_routing"]
    if method == 6:
        tail = "1e-6\n50\n%d\n%d\n" % (min(600, dt * 60), min(3600, dt * 60))
    else:
        tail = "1e-12\n200\n1\n%d\n" % min(600, dt * 60)
    return ("[SurfaceRoutingModel]\n3        flow control\n%d\n%d        method\nqdsr.stat 2001\nqisr.stat 2001\n"
            "qbsr.stat 2001\nqgsr.stat 2001\nvelocity.mpr\n0\nfluxes.mpr\n0\n0.001\n10\n%s0.0\n1.0\n0\n"
            "surface_storage.stat 2001\n" % (dt, method, tail))


def evapotranspiration(recipe, dt):
    return ("[evapotranspiration]\n1        switch\n%d\n%d        method\n"
            "0.20 0.20 0.21 0.29 0.29 0.28 0.26 0.25 0.22 0.22 0.20 0.20\n"
            "0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22\n1.0\n"
            "pot_transpiration.asc\n0\npot_transpiration.stat 2001\nreal_evapotranspiration.asc\n0\n"
            "real_evapotranspiration.stat 2001\npot_evaporation.asc\n0\npot_evaporation.stat 0\n"
            "real_evaporation.asc\n0\nreal_evaporation.stat 0\nsnow_evaporation.asc\n0\nsnow_evaporation.stat 2001\n"
            "pot_interception.asc\n0\npot_interception.stat 0\ncorrected_radiation.stat 0\n"
            "0.23 0.52 0.25 0.0\n0.072 -0.808 1.749 -0.239\n0.88 0.0\n1500\n3 4 5 6 7 7 7 7 6 5 4 3\n0.6 0.1\n"
            "cloudiness.stat 0\n" % (dt, recipe["modules"]["et"]))


def routing(recipe, dt, areas, chains):
    if not recipe["modules"]["routing"]:
        return "[routing_model]\n0\n%d\n" % dt
    text = ["[routing_model]\n1\n%d\n1.0 1000.0 20 2\nrouted.stat 2001\nnone\n0\n0\n" % dt]
    length = max(100.0, recipe["cellsize"] * recipe["cols"] / max(1, recipe["zones"]))
    reservoir = recipe["modules"].get("reservoir", 0)
    rule = []
    for chain in chains:
        if reservoir and chain is chains[0]:
            # A reservoir on the first chain's head: its runoff passes the
            # lake before the channel below takes it. It starts with 50 mm of
            # its subbasin's area and releases that in about a day.
            head = chain[0]
            v0 = max(1.0e3, areas[head] * 1e6 * 0.05)
            # Its water holds the tracer at the concentration of every other store.
            c0 = recipe["tracer_conc"] if recipe["modules"].get("tracer") else 0
            text.append("TG %d (AE=%.4f, AErel=1.0) SP 1 (file = reservoir_1.txt , V0 = %.6g, A0 = %.6g, W0 = 100, "
                        "C0 = %g 0 0 0 0 0 0 0 0, dTmin = 60)\n" % (head, areas[head], v0, max(1.0e3, v0 / 5), c0))
            q = v0 / 86400.0
            rule = [(0, 0), (0.5 * v0, 0.3 * q), (v0, q), (2 * v0, 5 * q), (10 * v0, 100 * q)]
        if len(chain) == 1 and not (reservoir and chain is chains[0]):
            # An outlet of its own: a description without inflows.
            text.append("TG %d (AE=%.4f, AErel=1.0)\n" % (chain[0], areas[chain[0]]))
        up = 0.0
        for k in range(1, len(chain)):
            up += areas[chain[k - 1]]
            total = up + areas[chain[k]]
            text.append("TG %d (AE=%.4f, AErel=1.0) OL %d (kh=1, kv=3, Bm=3, Bv=30, Tm=0.8, Mm=30, Mv=15, "
                        "I=0.002, L=%.0f, AE=%.4f)\n" % (chain[k], total, chain[k - 1], length, up))
    text.append("[end_of_descriptions]\n")
    if rule:
        text.append("[abstraction_rule_reservoir_1]\n%d\n" % len(rule))
        text += ["%.6g %.6g\n" % p for p in rule]
    return "".join(text)
