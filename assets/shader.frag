#version 330 core
uniform vec2 viewportSize;
uniform vec4 time;
out vec4 fragColor;

void main()
{
    vec2 p = (2.0 * gl_FragCoord.xy - viewportSize) / viewportSize.y;
    float r = length(p);
    float wave = 0.5 + 0.5 * sin(10.0 * r - time.z);
    fragColor = vec4(wave * vec3(0.2, 0.5, 0.8) + 0.1 * sin(time.x), 1.0);
}
